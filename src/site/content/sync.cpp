// Sync: making the published site equal to the local files, in the layout the distribution serves.
// A dry run reads only; a real run holds the lease, and in the root layout writes before it deletes.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "aws/errors.hpp"
#include "aws/s3/client.hpp"
#include "core/quote.hpp"
#include "core/worker_pool.hpp"
#include "naming/naming.hpp"
#include "naming/site_names.hpp"
#include "site/common/background_collection.hpp"
#include "site/common/classify.hpp"
#include "site/content/content_updates.hpp"
#include "site/content/sync_plan.hpp"
#include "site/deploy/deployer.hpp"
#include "site/releases/lease.hpp"
#include "site/releases/release_store.hpp"

namespace vorlis::site {

namespace {

const std::vector<std::string> kSyncInvalidationPaths = {"/*"};

// The listing prefix of a site prefix: empty for the bucket root, otherwise the prefix and one "/".
std::string prefixWithSlash(std::string_view prefix) {
  if (prefix.empty()) return {};
  return std::string(prefix) + "/";
}

}  // namespace

Result<UploadResult> ContentUpdates::Sync(const Context& ctx, bool deleteRemote, bool dryRun) {
  BackgroundCollection collection(cfg_, "");
  VORLIS_ASSIGN(const SiteTarget opened, openContentBucket(ctx));
  const std::string& bucket = opened.bucket().str();
  VORLIS_ASSIGN(const std::vector<sitefiles::File> files, collection.take());
  if (files.empty()) return fail("no uploadable files found");
  if (auto exists = deployer_.assertContentMutationTargetExists(ctx, bucket, opened.partition().view(),
                                                                opened.account().view());
      !exists) {
    return fail(wrap("validate private site infrastructure before syncing content", exists.error()));
  }

  if (dryRun) {
    VORLIS_TRY(assertSyncBucketVersioning(ctx, bucket));
    if (auto ready = deployer_.assertContentMutationInfrastructure(ctx, bucket, opened.partition().view(),
                                                                   opened.account().view());
        !ready) {
      return fail(wrap("validate private site infrastructure before planning sync", ready.error()));
    }
    return syncTarget(ctx, opened, deleteRemote, true, files, nullptr);
  }
  VORLIS_ASSIGN(HeldMutation held, leases_.acquireReleaseMutationLease(ctx, opened));
  HeldReleaseMutationLease& lease = held.lease();
  const Context& work = lease.context();
  VORLIS_TRY(lease.assertOwned(work));
  if (auto ready = deployer_.assertContentMutationInfrastructure(work, bucket, opened.partition().view(),
                                                                 opened.account().view());
      !ready) {
    return fail(wrap("revalidate private site infrastructure before syncing content", ready.error()));
  }
  return syncTarget(work, opened, deleteRemote, false, files, &lease);
}

Result<UploadResult> ContentUpdates::syncTarget(const Context& ctx, const SiteTarget& opened,
                                                bool deleteRemote, bool dryRun,
                                                std::span<const sitefiles::File> files, LeaseFence* lease) {
  const std::string& bucket = opened.bucket().str();
  VORLIS_ASSIGN(const activeReleaseMutationTarget target,
                releases_.activeReleaseTargetForMutation(ctx, bucket));
  if (const std::string activeID = releaseIDFromPrefix(target.prefix); !activeID.empty()) {
    return syncAtomicRelease(ctx, bucket, activeID, deleteRemote, dryRun, files, lease, target);
  }

  // The root layout.
  UploadResult result;
  result.Bucket = bucket;
  result.DryRun = dryRun;
  VORLIS_ASSIGN(LegacySyncPlan plan, planLegacySyncUploads(ctx, bucket, "", files));
  result.Unchanged = plan.unchanged;
  result.Changes = std::move(plan.changes);

  std::vector<std::string> doomed;
  if (deleteRemote) {
    aws::s3::ListObjectsV2Pages pages(site_.s3(), {.Bucket = bucket,
                                                   .Prefix = prefixWithSlash(target.prefix),
                                                   .ExpectedBucketOwner = site_.expectedBucketOwner()});
    while (!pages.done()) {
      auto page = pages.next(ctx);
      if (!page) return fail("list remote site objects: {}", page.error());
      for (const aws::s3::Object& object : page->Contents) {
        // Releases, the lock, the ownership marker and the lifecycle record of either namespace
        // are the product's own; a root manifest is never the site's content.
        if (object.Key == kManifestName || naming::IsInternalKey(object.Key) ||
            plan.local.contains(object.Key)) {
          continue;
        }
        doomed.push_back(object.Key);
        result.Changes.push_back({std::string(kSyncDelete), object.Key, object.Size});
      }
    }
  }
  if (dryRun) {
    result.Deleted = static_cast<std::int64_t>(doomed.size());
    return result;
  }

  VORLIS_TRY(assertLeaseOwned(ctx, lease));
  UploadCounts counts;
  VORLIS_TRY(releases_.uploadFiles(ctx, bucket, "", plan.toWrite, lease, counts));
  result.Uploaded = counts.uploaded;
  result.Bytes = counts.bytes;
  VORLIS_TRY(deleteSyncKeys(ctx, bucket, doomed, lease, result.Deleted));
  result.DistributionID = target.distribution.Id;
  result.InvalidationPaths = kSyncInvalidationPaths;
  VORLIS_ASSIGN(result.InvalidationID,
                releases_.createManagedInvalidation(ctx, bucket, target, kSyncInvalidationPaths, lease));
  return result;
}

Result<UploadResult> ContentUpdates::syncAtomicRelease(const Context& ctx, std::string_view bucket,
                                                       std::string_view releaseID, bool deleteRemote,
                                                       bool dryRun, std::span<const sitefiles::File> files,
                                                       LeaseFence* lease,
                                                       const activeReleaseMutationTarget& target) {
  auto read = dryRun ? releases_.readVerifiedReleaseManifestReadOnly(ctx, bucket, releaseID)
                     : releases_.readVerifiedReleaseManifest(ctx, bucket, releaseID, lease);
  VORLIS_ASSIGN(const releaseManifest active, std::move(read));
  UploadResult result;
  result.Bucket = std::string(bucket);
  result.DryRun = dryRun;
  result.ReleaseID = std::string(releaseID);
  result.ReleasePrefix = target.prefix;

  AtomicSyncPlan plan = planAtomicSync(files, deleteRemote, active);
  result.Changes = std::move(plan.changes);
  result.Unchanged = plan.unchanged;
  result.Deleted = plan.deleted;
  if (dryRun) return result;

  VORLIS_TRY(assertLeaseOwned(ctx, lease));
  if (!result.Changes.empty()) {
    VORLIS_ASSIGN(const CreatedRelease created,
                  releases_.createReleaseFromFiles(ctx, bucket, plan.desired, active, lease));
    result.Uploaded = created.FilesUploaded;
    result.Bytes = created.BytesUploaded;
    result.ReleaseID = created.ID;
    result.ReleasePrefix = naming::releasePrefixFor(bucket, created.ID);
  }
  VORLIS_ASSIGN(const ReleaseActivation activation,
                releases_.activateReleaseLocked(ctx, bucket, result.ReleasePrefix, lease, target));
  result.DistributionID = activation.DistributionID;
  result.InvalidationID = activation.InvalidationID;
  result.InvalidationPaths = kSyncInvalidationPaths;
  return result;
}

Result<LegacySyncPlan> ContentUpdates::planLegacySyncUploads(const Context& ctx, std::string_view bucket,
                                                             std::string_view prefix,
                                                             std::span<const sitefiles::File> files) {
  // The objects are read on the pool; the plan is made in file order, and the first file whose
  // object could not be read abandons it, as if the files were read one after the other.
  std::vector<Result<std::optional<sitefiles::File>>> remote = mapIndexed<std::optional<sitefiles::File>>(
      ctx, files.size(),
      [&](const Context& c, std::size_t i) -> Result<std::optional<sitefiles::File>> {
        const std::string key = prefixedKey(prefix, files[i].Key);
        auto found = releases_.readLegacyObjectFile(c, bucket, key, files[i].Key);
        if (found) return std::optional<sitefiles::File>(std::move(*found));
        if (aws::httpStatus(found.error()) == 404) return std::optional<sitefiles::File>();
        return fail("inspect s3://{}/{}: {}", bucket, visible(key), found.error());
      },
      {.workers = kObjectRequestWorkers});
  LegacySyncPlan plan;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const sitefiles::File& file = files[i];
    plan.local.insert_or_assign(file.Key, file);
    if (!remote[i]) return fail(remote[i].error());
    const std::optional<sitefiles::File>& stored = *remote[i];
    if (stored && sameReleaseFile(*stored, file)) {
      ++plan.unchanged;
      continue;
    }
    const std::string_view action = stored ? kSyncUpdate : kSyncUpload;
    plan.changes.push_back({std::string(action), file.Key, file.Size});
    plan.toWrite.push_back(file);
  }
  return plan;
}

Status ContentUpdates::deleteSyncKeys(const Context& ctx, std::string_view bucket,
                                      std::span<const std::string> keys, LeaseFence* lease,
                                      std::int64_t& deleted) {
  for (const std::string& key : keys) {
    VORLIS_TRY(assertLeaseOwned(ctx, lease));
    // No version id: in the versioned bucket this adds a delete marker and the versions stay.
    if (auto removed = site_.s3().DeleteObject(
            ctx,
            {.Bucket = std::string(bucket), .Key = key, .ExpectedBucketOwner = site_.expectedBucketOwner()});
        !removed) {
      return fail("delete s3://{}/{}: {}", bucket, visible(key), removed.error());
    }
    ++deleted;
  }
  return {};
}

Status ContentUpdates::assertSyncBucketVersioning(const Context& ctx, std::string_view bucket) {
  auto versioning = site_.s3().GetBucketVersioning(
      ctx, {.Bucket = std::string(bucket), .ExpectedBucketOwner = site_.expectedBucketOwner()});
  if (!versioning) return fail(wrap("inspect bucket versioning before planning sync", versioning.error()));
  if (versioning->Status != "Enabled") {
    return fail(
        "sync requires S3 bucket versioning to be Enabled; run `vorlis bootstrap-user --provision` with "
        "administrator credentials to configure the site bucket");
  }
  return {};
}

}  // namespace vorlis::site
