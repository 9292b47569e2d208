// Prune candidates and the safety window (see release_retention.hpp).

#include "site/content/release_retention.hpp"

#include <fmt/format.h>

namespace vorlis::site {

// Both list functions walk the releases once and return matches in the given order, so retention
// depends on the caller passing the newest first. Active releases use up no slot of `keep`, and
// neither do incomplete ones. With `keep` at 1 and the input active A, incomplete B, complete C
// and D, the result is B and D.
std::vector<Release> releasesToDelete(std::span<const Release> releases, std::int64_t keep) {
  std::vector<Release> candidates;
  std::int64_t kept = 0;
  for (const Release& release : releases) {
    if (release.Active) continue;
    if (!release.Incomplete && kept < keep) {
      ++kept;
      continue;
    }
    candidates.push_back(release);
  }
  return candidates;
}

std::vector<std::string> releasesInsideSafetyWindow(std::span<const Release> releases, Time now) {
  std::vector<std::string> young;
  for (const Release& release : releases) {
    // A creation time later than `now` gives a negative age and so counts as young; an age of
    // exactly one hour does not.
    if (release.CreatedAt.isZero() || now.sub(release.CreatedAt) < kReleaseSafetyWindow) {
      young.push_back(release.ID);
    }
  }
  return young;
}

std::string compactDuration(std::chrono::seconds duration) {
  std::string text;
  if (duration < std::chrono::seconds::zero()) {
    text = "-";
    duration = -duration;
  }
  const auto hours = std::chrono::duration_cast<std::chrono::hours>(duration);
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(duration - hours);
  const auto seconds = duration - hours - minutes;
  if (hours.count() > 0)
    return text + fmt::format("{}h{}m{}s", hours.count(), minutes.count(), seconds.count());
  if (minutes.count() > 0) return text + fmt::format("{}m{}s", minutes.count(), seconds.count());
  return text + fmt::format("{}s", seconds.count());
}

}  // namespace vorlis::site
