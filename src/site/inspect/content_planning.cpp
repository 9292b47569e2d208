// The content planning of the deployment plan (see content_planning.hpp): the comparison sync makes,
// in its two layouts.

#include "site/inspect/content_planning.hpp"

#include <set>

#include "aws/errors.hpp"
#include "site/classify.hpp"
#include "site/releases/content_writer.hpp"
#include "site/releases/release_store.hpp"

namespace vorlis::site {

namespace {

// Keeps only a reference to the release store, which must outlive this object. The atomic
// comparison works purely from its arguments, while the legacy one reads the store once per file.
class SyncContentPlanning final : public ContentPlanning {
 public:
  explicit SyncContentPlanning(ReleaseStore& releases) : releases_(releases) {}

  std::vector<ContentChange> atomicChanges(std::span<const sitefiles::File> files,
                                           const releaseManifest& manifest) const override {
    const ReleaseFileMap remote = releaseFilesByKey(manifest);
    std::set<std::string, std::less<>> local;
    std::vector<ContentChange> changes;
    for (const sitefiles::File& file : files) {
      // Recorded before the comparison can skip the file; otherwise unchanged files would turn up
      // as deletions below.
      local.insert(file.Key);
      auto found = remote.find(file.Key);
      if (found != remote.end() && sameReleaseFile(found->second, file)) continue;
      changes.push_back({found != remote.end() ? "update" : "upload", file.Key, file.Size});
    }
    // Walks the manifest's own list rather than the map, which keeps the deletions in manifest
    // order.
    for (const releaseFile& entry : manifest.Files) {
      if (!local.contains(entry.Key)) changes.push_back({"delete", entry.Key, entry.Size});
    }
    return changes;
  }

  Result<std::vector<ContentChange>> legacyUploadChanges(const Context& ctx, std::string_view bucket,
                                                         std::string_view prefix,
                                                         std::span<const sitefiles::File> files) override {
    std::vector<ContentChange> changes;
    for (const sitefiles::File& file : files) {
      const std::string key = prefixedKey(prefix, file.Key);
      auto stored = releases_.readLegacyObjectFile(ctx, bucket, key, file.Key);
      if (stored && sameReleaseFile(*stored, file)) continue;
      // Only a 404 means the object is not there yet and becomes an "upload". Treating any other
      // failure that way would plan uploads for files whose stored state is unknown.
      if (!stored && aws::httpStatus(stored.error()) != 404) {
        return fail("inspect s3://{}/{}: {}", bucket, key, stored.error());
      }
      // Reports the site-relative key; the prefixed one serves only for the read and the error
      // text.
      changes.push_back({stored ? "update" : "upload", file.Key, file.Size});
    }
    return changes;
  }

 private:
  ReleaseStore& releases_;
};

}  // namespace

std::unique_ptr<ContentPlanning> contentPlanningOf(ReleaseStore& releases) {
  return std::make_unique<SyncContentPlanning>(releases);
}

}  // namespace vorlis::site
