// Building a release from the active one and the changed files (see release_create.hpp).

#include "site/releases/create.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "core/quote.hpp"
#include "core/worker_pool.hpp"
#include "naming/site_names.hpp"
#include "site/classify.hpp"
#include "site/releases/content_writer.hpp"
#include "site/releases/release_store.hpp"

namespace vorlis::site {

namespace {

// How one file of a new release gets its object.
struct PlannedObject {
  const sitefiles::File* file = nullptr;
  bool copy = false;  // from the base release; otherwise uploaded from the local file
};

// One batch of a new release: the copies on the pool behind one lease assertion, then the uploads
// of the files before the first failed copy. Reports the first failure in key order.
Status writeReleaseBatch(ReleaseStore& m, const Context& ctx, std::string_view bucket,
                         std::string_view basePrefix, std::string_view prefix,
                         std::span<const PlannedObject> batch, LeaseFence* lease, UploadCounts& counts) {
  std::vector<std::size_t> copies;
  for (std::size_t i = 0; i < batch.size(); ++i)
    if (batch[i].copy) copies.push_back(i);

  std::size_t failedCopy = batch.size();
  std::optional<Error> copyError;
  if (!copies.empty()) {
    VORLIS_TRY(assertLeaseOwned(ctx, lease));
    std::vector<Result<bool>> copied =
        mapIndexed<bool>(ctx, copies.size(), [&](const Context& c, std::size_t j) -> Result<bool> {
          const std::string& key = batch[copies[j]].file->Key;
          VORLIS_TRY(m.copyReleaseObject(c, bucket, prefixedKey(basePrefix, key), prefixedKey(prefix, key)));
          return true;
        });
    auto first = std::find_if(copied.begin(), copied.end(), [](const auto& r) { return !r; });
    if (first != copied.end()) {
      failedCopy = copies[static_cast<std::size_t>(first - copied.begin())];
      copyError = first->error();
    }
  }

  std::vector<sitefiles::File> uploads;
  for (std::size_t i = 0; i < failedCopy; ++i)
    if (!batch[i].copy) uploads.push_back(*batch[i].file);
  if (!uploads.empty()) VORLIS_TRY(m.uploadFiles(ctx, bucket, prefix, uploads, lease, counts));
  if (failedCopy < batch.size()) {
    return fail("copy unchanged release object {}: {}", quote(batch[failedCopy].file->Key), *copyError);
  }
  return {};
}

}  // namespace

// --- Release store: release creation -------------------------------------------------------------

Result<CreatedRelease> ReleaseStore::createReleaseFromFiles(const Context& ctx, std::string_view bucket,
                                                            std::span<const sitefiles::File> files,
                                                            const releaseManifest& base, LeaseFence* lease) {
  const std::string id = releaseID(files);
  const std::string prefix = naming::releasePrefixFor(bucket, id);
  // The same content is the active release itself.
  if (id == base.ID) return CreatedRelease{.ID = id};

  auto existing = readReleaseManifestObject(ctx, bucket, prefix);
  if (existing) {
    VORLIS_TRY(reuseExistingRelease(ctx, bucket, id, prefix, files, *existing, lease));
    return CreatedRelease{.ID = id};
  }
  if (aws::httpStatus(existing.error()) != 404)
    return fail("inspect target release {}: {}", id, existing.error());

  // A new release: unchanged objects are copied from the base release, changed ones uploaded.
  const ReleaseFileMap baseFiles = releaseFilesByKey(base);
  std::vector<PlannedObject> plan;
  plan.reserve(files.size());
  std::optional<Error> unsourced;
  for (const sitefiles::File& file : files) {
    auto found = baseFiles.find(file.Key);
    const bool unchanged = found != baseFiles.end() && sameReleaseFile(found->second, file);
    if (!unchanged && file.Path.empty()) {
      // Files after this one are never written: handled in order, the run would have stopped here.
      unsourced = errorf("release object {} changed without a local source", quote(file.Key));
      break;
    }
    plan.push_back({&file, unchanged});
  }

  UploadCounts counts;
  const std::span<const PlannedObject> planned(plan);
  for (std::size_t start = 0; start < planned.size(); start += kUploadBatchFiles) {
    VORLIS_TRY(writeReleaseBatch(*this, ctx, bucket, base.Prefix, prefix,
                                 planned.subspan(start, std::min(kUploadBatchFiles, planned.size() - start)),
                                 lease, counts));
  }
  if (unsourced) return fail(*unsourced);

  VORLIS_TRY(
      putReleaseManifest(ctx, bucket, newReleaseManifest(id, prefix, files, site_.clock().now()), lease));
  if (auto verified = readVerifiedReleaseManifest(ctx, bucket, id, lease); !verified) {
    return fail("verify newly created release: {}", verified.error());
  }
  return CreatedRelease{.ID = id, .FilesUploaded = counts.uploaded, .BytesUploaded = counts.bytes};
}

Status ReleaseStore::reuseExistingRelease(const Context& ctx, std::string_view bucket, std::string_view id,
                                          std::string_view prefix, std::span<const sitefiles::File> files,
                                          const releaseManifest& existing, LeaseFence* lease) {
  if (auto valid = validateManifest(id, prefix, false, existing); !valid) {
    return fail("existing target release {} is corrupt: {}", id, valid.error());
  }
  const releaseManifest expected = newReleaseManifest(id, prefix, files, existing.CreatedAt);
  NormalizedManifest normalized = normalizeLegacyManifest(existing, expected);
  if (!manifestsDescribeSameContent(normalized.manifest, expected)) {
    return fail("existing target release {} has different content", id);
  }
  if (normalized.changed) {
    if (auto put = putReleaseManifest(ctx, bucket, normalized.manifest, lease); !put) {
      return fail("migrate target release {}: {}", id, put.error());
    }
  }
  VORLIS_TRY(readVerifiedReleaseManifest(ctx, bucket, id, lease));
  return {};
}

Status ReleaseStore::copyReleaseObject(const Context& ctx, std::string_view bucket,
                                       std::string_view sourceKey, std::string_view destinationKey) {
  return copyReleaseObjectSource(ctx, bucket, aws::s3::copySource(bucket, sourceKey), destinationKey);
}

Status ReleaseStore::copyReleaseObjectVersion(const Context& ctx, std::string_view bucket,
                                              std::string_view sourceKey, std::string_view sourceVersionID,
                                              std::string_view destinationKey) {
  if (sourceVersionID.empty()) return fail("copy immutable release object: source version ID is absent");
  return copyReleaseObjectSource(ctx, bucket, aws::s3::copySource(bucket, sourceKey, sourceVersionID),
                                 destinationKey);
}

Status ReleaseStore::copyReleaseObjectSource(const Context& ctx, std::string_view bucket,
                                             std::string copySource, std::string_view destinationKey) {
  // No metadata directive: the copy keeps the source's HTTP metadata and checksum metadata.
  const std::string owner = site_.expectedBucketOwner();
  VORLIS_TRY(site_.s3().CopyObject(ctx, {.Bucket = std::string(bucket),
                                         .Key = std::string(destinationKey),
                                         .CopySource = std::move(copySource),
                                         .ChecksumAlgorithm = "SHA256",
                                         .ExpectedBucketOwner = owner,
                                         .ExpectedSourceBucketOwner = owner}));
  return {};
}

}  // namespace vorlis::site
