#pragma once
// Which stored releases a prune removes: never the active one, every incomplete one, and the
// complete ones beyond the retention count; and none at all while any of them is younger than the
// safety window, so that a release being built or just replaced is never pulled from under a run.
// Pure.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/time.hpp"
#include "site/releases/manifest.hpp"

namespace vorlis::site {

// The minimum age of a release that may be pruned.
inline constexpr std::chrono::hours kReleaseSafetyWindow{1};

// Walking `releases` (newest first) and skipping the active release: every incomplete release, and
// the complete ones after the first `keep` (all of them when `keep` is below one).
std::vector<Release> releasesToDelete(std::span<const Release> releases, std::int64_t keep);

// The ids, in the given order, of the releases whose creation time is unset or less than the
// safety window before `now`.
std::vector<std::string> releasesInsideSafetyWindow(std::span<const Release> releases, Time now);

// A duration in the compact hours-minutes-seconds form: "1h0m0s", "2m5s", "45s", "0s".
std::string compactDuration(std::chrono::seconds duration);

}  // namespace vorlis::site
