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
#include "site/infra/infrastructure.hpp"
#include "site/releases/lease.hpp"
#include "site/releases/release_store.hpp"

namespace vorlis::site {

namespace {

// Compares the local files with what the site stores and applies or reports the difference. Sync
// gathers the files and checks the infrastructure, then either plans without the lease or takes it
// and calls syncLocked. Both ways pick the layout from the activation target: a prefix that yields
// a release ID means a new release is built and activated, otherwise objects are written to the
// bucket root. Dry and real runs share planRootSync and planAtomicSync, so both report changes
// worked out by the same rules.
const std::vector<std::string> kSyncInvalidationPaths = {"/*"};

// The listing prefix of a site prefix: empty for the bucket root, otherwise the prefix and one "/".
std::string prefixWithSlash(std::string_view prefix) {
  // An empty prefix must stay empty: a lone "/" would match only keys that begin with a slash and
  // miss the ordinary root objects.
  if (prefix.empty()) return {};
  return std::string(prefix) + "/";
}

}  // namespace

// The file collection is created before the bucket is opened and its result taken afterwards, so a
// bucket error is returned ahead of a collection error. The two boolean arguments are independent:
// a dry run with deleteRemote lists the deletions without making them.
Result<UploadResult> ContentUpdates::Sync(const Context& ctx, bool deleteRemote, bool dryRun) {
  BackgroundCollection collection(cfg_, "");
  VORLIS_ASSIGN(const SiteTarget site, openContentBucket(ctx));
  VORLIS_ASSIGN(const std::vector<sitefiles::File> files, collection.take());
  // Checked before any planning. With deleteRemote, an empty local list would otherwise mark all
  // of the site's own content for deletion.
  if (files.empty()) return fail("no uploadable files found");
  if (auto exists = infra_.contentTarget.assertExists(ctx, site); !exists) {
    return fail(wrap("validate private site infrastructure before syncing content", exists.error()));
  }

  // Without the lease another run may change the site after this plan is made, so the result
  // describes the moment it was read.
  if (dryRun) {
    VORLIS_TRY(assertSyncBucketVersioning(ctx, site));
    if (auto ready = infra_.contentTarget.assertReady(ctx, site); !ready) {
      return fail(wrap("validate private site infrastructure before planning sync", ready.error()));
    }
    return planSync(ctx, site, deleteRemote, files);
  }
  VORLIS_ASSIGN(HeldMutation held, leases_.acquireReleaseMutationLease(ctx, site));
  Mutation& mutation = held.mutation();
  // Obtained under the lease, so the layout and the active release that syncLocked works from are
  // not those of an earlier, unguarded read.
  VORLIS_ASSIGN(const activeReleaseMutationTarget target, revalidateUnderLease(mutation, "syncing content"));
  return syncLocked(mutation, deleteRemote, files, target);
}

// An empty release ID selects the root layout. Neither branch fills in the uploaded counts or an
// invalidation ID, since nothing is written.
Result<UploadResult> ContentUpdates::planSync(const Context& ctx, const SiteTarget& site, bool deleteRemote,
                                              std::span<const sitefiles::File> files) {
  VORLIS_ASSIGN(const activeReleaseMutationTarget target, releases_.activation.mutationTarget(ctx, site));
  if (const std::string activeID = releaseIDFromPrefix(target.prefix); !activeID.empty()) {
    // Checksum mode: a dry run reads the release as the listing does, and writes nothing.
    VORLIS_ASSIGN(const releaseManifest active,
                  releases_.manifests.readVerifiedReadOnly(ctx, site, activeID));
    AtomicSyncPlan plan = planAtomicSync(files, deleteRemote, active);
    return atomicSyncResult(site, activeID, target, plan, true);
  }
  VORLIS_ASSIGN(RootSyncPlan plan, planRootSync(ctx, site, target, deleteRemote, files));
  plan.result.DryRun = true;
  // Nothing is removed here, so the count comes from the planned keys. A real run instead counts
  // each successful delete in deleteSyncKeys.
  plan.result.Deleted = static_cast<std::int64_t>(plan.doomed.size());
  // The result is a member of the plan and not a local variable, so it would be copied without the
  // explicit move.
  return std::move(plan.result);
}

Result<UploadResult> ContentUpdates::syncLocked(Mutation& mutation, bool deleteRemote,
                                                std::span<const sitefiles::File> files,
                                                const activeReleaseMutationTarget& target) {
  const Context& ctx = mutation.context();
  const SiteTarget& site = mutation.site();
  if (const std::string activeID = releaseIDFromPrefix(target.prefix); !activeID.empty()) {
    return syncAtomicRelease(mutation, activeID, deleteRemote, files, target);
  }

  // The root layout: written before anything is deleted.
  VORLIS_ASSIGN(RootSyncPlan plan, planRootSync(ctx, site, target, deleteRemote, files));
  UploadResult& result = plan.result;
  // Planning reads one object per local file and can take long, so the lease is checked again
  // before the first write.
  VORLIS_TRY(mutation.assertOwned());
  UploadCounts counts;
  // A failed upload returns here with no old object deleted, so pages that still refer to files
  // missing locally keep working.
  VORLIS_TRY(releases_.objects.upload(mutation, "", plan.legacy.toWrite, counts));
  result.Uploaded = counts.uploaded;
  result.Bytes = counts.bytes;
  VORLIS_TRY(deleteSyncKeys(mutation, plan.doomed, result.Deleted));
  result.DistributionID = target.distribution.Id;
  result.InvalidationPaths = kSyncInvalidationPaths;
  // Invalidation comes last. Done earlier, it would let the edge caches fetch and keep old objects
  // again before the writes and deletes were finished.
  VORLIS_ASSIGN(result.InvalidationID,
                releases_.activation.invalidateManaged(mutation, target, kSyncInvalidationPaths));
  return std::move(result);
}

// Joins the upload plan with the keys to delete and a partly filled result. The changes move from
// the legacy plan into the result, while toWrite and local stay behind for the upload and for the
// comparison below.
Result<ContentUpdates::RootSyncPlan> ContentUpdates::planRootSync(const Context& ctx, const SiteTarget& site,
                                                                  const activeReleaseMutationTarget& target,
                                                                  bool deleteRemote,
                                                                  std::span<const sitefiles::File> files) {
  RootSyncPlan root;
  UploadResult& result = root.result;
  result.Bucket = site.bucket().str();
  VORLIS_ASSIGN(root.legacy, planLegacySyncUploads(ctx, site, "", files));
  result.Unchanged = root.legacy.unchanged;
  result.Changes = std::move(root.legacy.changes);
  // Without deletion the bucket is not listed at all, and doomed stays empty, so syncLocked can
  // pass it to deleteSyncKeys in either case.
  if (!deleteRemote) return root;

  aws::s3::ListObjectsV2Pages pages(site_.s3(), {.Bucket = site.bucket().str(),
                                                 .Prefix = prefixWithSlash(target.prefix),
                                                 .ExpectedBucketOwner = site.account().str()});
  while (!pages.done()) {
    auto page = pages.next(ctx);
    if (!page) return fail("list remote site objects: {}", page.error());
    for (const aws::s3::Object& object : page->Contents) {
      // Releases, the lock, the ownership marker and the lifecycle record of either namespace
      // are the product's own; a root manifest is never the site's content.
      if (object.Key == kManifestName || naming::IsInternalKey(object.Key) ||
          root.legacy.local.contains(object.Key)) {
        continue;
      }
      // The key is queued for deletion and reported together, so the two lists agree. With
      // index.html held locally and index.html and old.html in the bucket, only old.html is added.
      root.doomed.push_back(object.Key);
      result.Changes.push_back({std::string(kSyncDelete), object.Key, object.Size});
    }
  }
  return root;
}

// Moves the changes out of the plan, so callers must look at result.Changes afterwards;
// plan.desired is untouched and can still be built. The release ID and prefix are those of the
// active release until syncAtomicRelease replaces them.
UploadResult ContentUpdates::atomicSyncResult(const SiteTarget& site, std::string_view releaseID,
                                              const activeReleaseMutationTarget& target, AtomicSyncPlan& plan,
                                              bool dryRun) {
  UploadResult result;
  result.Bucket = site.bucket().str();
  result.DryRun = dryRun;
  result.ReleaseID = std::string(releaseID);
  result.ReleasePrefix = target.prefix;
  result.Changes = std::move(plan.changes);
  result.Unchanged = plan.unchanged;
  result.Deleted = plan.deleted;
  return result;
}

// Never edits the active release in place: changed content goes into a newly built release, and
// activation follows only if the build succeeds. The active manifest is verified first because it
// is both the base of the comparison and an input to the build.
Result<UploadResult> ContentUpdates::syncAtomicRelease(Mutation& mutation, std::string_view releaseID,
                                                       bool deleteRemote,
                                                       std::span<const sitefiles::File> files,
                                                       const activeReleaseMutationTarget& target) {
  const SiteTarget& site = mutation.site();
  VORLIS_ASSIGN(const releaseManifest active, releases_.manifests.readVerified(mutation, releaseID));
  AtomicSyncPlan plan = planAtomicSync(files, deleteRemote, active);
  UploadResult result = atomicSyncResult(site, releaseID, target, plan, false);

  VORLIS_TRY(mutation.assertOwned());
  // With no changes no release is built, and the result keeps the active ID and prefix, with which
  // the activation below is then called.
  if (!result.Changes.empty()) {
    VORLIS_ASSIGN(const CreatedRelease created, releases_.builder.build(mutation, plan.desired, active));
    result.Uploaded = created.FilesUploaded;
    result.Bytes = created.BytesUploaded;
    result.ReleaseID = created.ID;
    result.ReleasePrefix = site.ns().ReleasePrefix(created.ID);
  }
  VORLIS_ASSIGN(const ReleaseActivation activation,
                releases_.activation.activate(mutation, result.ReleasePrefix, target));
  result.DistributionID = activation.DistributionID;
  result.InvalidationID = activation.InvalidationID;
  result.InvalidationPaths = kSyncInvalidationPaths;
  return result;
}

// Sorts the local files into unchanged, update and upload. Given three files, one equal to its
// stored object, one different and one not stored, unchanged is 1, and changes and toWrite hold
// two entries each.
Result<LegacySyncPlan> ContentUpdates::planLegacySyncUploads(const Context& ctx, const SiteTarget& site,
                                                             std::string_view prefix,
                                                             std::span<const sitefiles::File> files) {
  const std::string_view bucket = site.bucket().view();
  // The objects are read on the pool; the plan is made in file order, and the first file whose
  // object could not be read abandons it, as if the files were read one after the other.
  std::vector<Result<std::optional<sitefiles::File>>> remote = mapIndexed<std::optional<sitefiles::File>>(
      ctx, files.size(),
      [&](const Context& c, std::size_t i) -> Result<std::optional<sitefiles::File>> {
        const std::string key = prefixedKey(prefix, files[i].Key);
        auto found = releases_.objects.readLegacyFile(c, site, key, files[i].Key);
        if (found) return std::optional<sitefiles::File>(std::move(*found));
        // Only 404 means the object is absent and must be uploaded. Any other failure, such as
        // denied access, says nothing about the stored content and so becomes an error.
        if (aws::httpStatus(found.error()) == 404) return std::optional<sitefiles::File>();
        return fail("inspect s3://{}/{}: {}", bucket, visible(key), found.error());
      },
      {.workers = kObjectRequestWorkers});
  LegacySyncPlan plan;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const sitefiles::File& file = files[i];
    // Unchanged files are recorded too, because planRootSync deletes remote keys that are not in
    // this map.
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

// Stops at the first failure, leaving the remaining keys in place. Ownership of the lease is
// asserted before each key, so a run that loses it partway deletes no further.
Status ContentUpdates::deleteSyncKeys(Mutation& mutation, std::span<const std::string> keys,
                                      std::int64_t& deleted) {
  const SiteTarget& site = mutation.site();
  for (const std::string& key : keys) {
    VORLIS_TRY(mutation.assertOwned());
    // No version id: in the versioned bucket this adds a delete marker and the versions stay.
    if (auto removed = site_.s3().DeleteObject(
            mutation.context(),
            {.Bucket = site.bucket().str(), .Key = key, .ExpectedBucketOwner = site.account().str()});
        !removed) {
      return fail("delete s3://{}/{}: {}", site.bucket(), visible(key), removed.error());
    }
    ++deleted;
  }
  return {};
}

// Root deletions rely on versioning to keep the old content behind a delete marker. Only the exact
// status "Enabled" passes: a suspended bucket fails, and so does one that never had versioning and
// reports no status.
Status ContentUpdates::assertSyncBucketVersioning(const Context& ctx, const SiteTarget& site) {
  auto versioning = site_.s3().GetBucketVersioning(
      ctx, {.Bucket = site.bucket().str(), .ExpectedBucketOwner = site.account().str()});
  if (!versioning) return fail(wrap("inspect bucket versioning before planning sync", versioning.error()));
  if (versioning->Status != "Enabled") {
    return fail(
        "sync requires S3 bucket versioning to be Enabled; run `vorlis bootstrap-user --provision` with "
        "administrator credentials to configure the site bucket");
  }
  return {};
}

}  // namespace vorlis::site
