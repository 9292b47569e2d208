// The atomic sync plan (see sync_plan.hpp).

#include "site/content/sync_plan.hpp"

#include <set>
#include <string>

#include "site/releases/content_writer.hpp"

namespace vorlis::site {

// Starts from a copy of the release's files and applies the local differences to it. With a, b and
// c in the manifest and local a unchanged, b changed and d new, deletion on gives update b, upload
// d, delete c and the content a, b, d.
AtomicSyncPlan planAtomicSync(std::span<const sitefiles::File> files, bool deleteRemote,
                              const releaseManifest& manifest) {
  const ReleaseFileMap remote = releaseFilesByKey(manifest);
  ReleaseFileMap desired = remote;
  std::set<std::string, std::less<>> local;
  AtomicSyncPlan plan;
  for (const sitefiles::File& file : files) {
    local.insert(file.Key);
    // The lookup uses the untouched `remote` map, not `desired`, so each file is compared with the
    // release and not with an earlier replacement.
    auto found = remote.find(file.Key);
    if (found != remote.end() && sameReleaseFile(found->second, file)) {
      ++plan.unchanged;
      continue;
    }
    const std::string_view action = found != remote.end() ? kSyncUpdate : kSyncUpload;
    plan.changes.push_back({std::string(action), file.Key, file.Size});
    desired.insert_or_assign(file.Key, file);
  }
  if (deleteRemote) {
    for (const releaseFile& entry : manifest.Files) {
      if (local.contains(entry.Key)) continue;
      desired.erase(entry.Key);
      plan.changes.push_back({std::string(kSyncDelete), entry.Key, entry.Size});
      ++plan.deleted;
    }
  }
  plan.desired = sortedReleaseFiles(desired);
  return plan;
}

}  // namespace vorlis::site
