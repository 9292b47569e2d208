// The atomic sync plan (see sync_plan.hpp).

#include "site/content/sync_plan.hpp"

#include <string>
#include <string_view>
#include <unordered_set>

#include "site/releases/content_writer.hpp"

namespace vorlis::site {

// Applies the local files to the active release's content, so entries that are neither replaced
// nor erased carry over. Keys seen locally are remembered and decide what deleteRemote erases.
// With a unchanged and b changed locally, against a release of a, b and c, unchanged is 1, b is an
// update, and c is deleted only with deleteRemote.
AtomicSyncPlan planAtomicSync(std::span<const sitefiles::File> files, bool deleteRemote,
                              const releaseManifest& manifest) {
  ReleaseContent desired(manifest);
  std::unordered_set<std::string_view> local;
  AtomicSyncPlan plan;
  for (const sitefiles::File& file : files) {
    local.insert(file.Key);
    const releaseFile* found = desired.baseEntry(file.Key);
    if (found != nullptr && sameReleaseFile(*found, file)) {
      ++plan.unchanged;
      continue;
    }
    const std::string_view action = found != nullptr ? kSyncUpdate : kSyncUpload;
    plan.changes.push_back({std::string(action), file.Key, file.Size});
    desired.put(file);
  }
  if (deleteRemote) {
    for (const releaseFile& entry : manifest.Files) {
      if (local.contains(entry.Key)) continue;
      desired.erase(entry.Key);
      plan.changes.push_back({std::string(kSyncDelete), entry.Key, entry.Size});
      ++plan.deleted;
    }
  }
  plan.desired = desired.sorted();
  return plan;
}

}  // namespace vorlis::site
