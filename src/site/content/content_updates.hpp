#pragma once
// Content updates: changing what the site serves without touching its infrastructure. Upload and
// sync publish changed local files, sync optionally removes remote files gone locally, rollback
// re-activates an earlier release, and pruning removes old releases. Each follows the layout the
// distribution serves now: in the atomic layout a new release is built from the active one plus the
// changes and then activated (nothing is visible before the switch); in the root layout objects are
// written and deleted in place and the cache is invalidated.
//
// Every mutation holds the release mutation lease from the moment it is taken until it ends, runs
// its requests under the lease's token, and fences each write, deletion, distribution update and
// invalidation. The listing and a dry-run sync only read, and take no lease.
//
// The steps are grouped below by the file of this folder that holds them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "site/api/content_results.hpp"
#include "site/common/context.hpp"
#include "site/common/mutation.hpp"
#include "site/common/site_target.hpp"
#include "site/content/sync_plan.hpp"
#include "site/releases/activate.hpp"
#include "site/releases/content_writer.hpp"
#include "site/releases/manifest.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::site {

class Infrastructure;
class Leases;
class ReleaseStore;

// The root-layout sync plan: every local file by key, the files whose remote object is missing or
// differs, and the "upload"/"update" changes in the order of the local files.
struct LegacySyncPlan {
  ReleaseFileMap local;
  std::vector<sitefiles::File> toWrite;
  std::vector<SyncChange> changes;
  std::int64_t unchanged = 0;
};

// A complete release as its manifest describes it: id, prefix, creation time, file count and bytes
// (not active, not incomplete).
Release releaseFromManifest(const releaseManifest& manifest);

class ContentUpdates {
 public:
  ContentUpdates(SiteContext& site, Infrastructure& infra, Leases& leases, ReleaseStore& releases)
      : site_(site), cfg_(site.config()), infra_(infra), leases_(leases), releases_(releases) {}
  ContentUpdates(const ContentUpdates&) = delete;
  ContentUpdates& operator=(const ContentUpdates&) = delete;

  // --- Upload (upload.cpp) -----------------------------------------------------------------------

  // Publishes the local file `path` (relative to the source directory), or every local file when it
  // is empty. Nothing is ever deleted. In the atomic layout the active release is re-activated when
  // nothing changed; in the root layout the cache is invalidated even then.
  Result<UploadResult> Upload(const Context& ctx, std::string_view path);

  // --- Sync (sync.cpp) ---------------------------------------------------------------------------

  // Makes the published site equal to the local files: new and changed files are published and,
  // with `deleteRemote`, remote files gone locally are removed. A dry run reads only: no lease, no
  // write, no activation, no invalidation; its result lists the same changes.
  Result<UploadResult> Sync(const Context& ctx, bool deleteRemote, bool dryRun);
  // The root layout: compares each local file with the object at its key below `prefix`.
  Result<LegacySyncPlan> planLegacySyncUploads(const Context& ctx, const SiteTarget& site,
                                               std::string_view prefix,
                                               std::span<const sitefiles::File> files);

  // --- Release listing (releases.cpp) ------------------------------------------------------------

  // Every release stored in the bucket, newest first: complete ones from their manifests, damaged
  // ones as incomplete with the reason. Fails on an access or network failure. Reads only.
  Result<std::vector<Release>> Releases(const Context& ctx);

  // --- Rollback (rollback.cpp) -------------------------------------------------------------------

  // Activates the complete, intact release `id` (the active one too: then only a wait and an
  // invalidation), under the lease and after the bucket's ownership id is found unchanged.
  Result<RollbackResult> Rollback(const Context& ctx, std::string_view id);

  // --- Pruning (prune.cpp) -----------------------------------------------------------------------

  // Deletes the releases beyond the retention count (the active one counts toward it, and is never
  // deleted) and every incomplete one, refusing all while any of them is younger than the safety
  // window. `pruned` holds the ids deleted, also when a later step fails.
  Status PruneReleases(const Context& ctx, std::vector<std::string>& pruned);

 private:
  // The site, whose bucket must exist (HeadBucket) and carry the site's ownership proof (upload.cpp).
  Result<SiteTarget> openContentBucket(const Context& ctx);

  // --- Sync (sync.cpp) ---------------------------------------------------------------------------

  // The atomic layout under the lease: plans against the active release `releaseID` (verified in exact
  // mode), then builds and activates the new release, or re-activates the active one when nothing
  // changed.
  Result<UploadResult> syncAtomicRelease(Mutation& mutation, std::string_view releaseID, bool deleteRemote,
                                         std::span<const sitefiles::File> files,
                                         const activeReleaseMutationTarget& target);
  // Deletes the keys one by one (a delete marker each in the versioned bucket), each behind a fence
  // check; `deleted` counts the keys deleted, also when a step fails.
  Status deleteSyncKeys(Mutation& mutation, std::span<const std::string> keys, std::int64_t& deleted);
  // A dry run's stand-in for the versioning check of the lease: the bucket's versioning is "Enabled".
  Status assertSyncBucketVersioning(const Context& ctx, const SiteTarget& site);

  // --- Release listing (releases.cpp) ------------------------------------------------------------

  // The listing of `Releases` for a site already resolved.
  Result<std::vector<Release>> listReleases(const Context& ctx, const SiteTarget& site);
  // A damaged release as found: its objects counted (the manifest excluded) and dated by the latest
  // of them.
  Result<Release> inspectIncompleteRelease(const Context& ctx, const SiteTarget& site, std::string_view id,
                                           std::string_view prefix, std::string_view problem, bool active);

  // --- Pruning (prune.cpp) -----------------------------------------------------------------------

  // Permanently deletes every version and delete marker below the prefix, each behind a fence check.
  Status deleteReleasePrefix(Mutation& mutation, std::string_view prefix);

  // --- The parts of each command -----------------------------------------------------------------

  // The root-layout sync as planned: the result so far, the plan of the writes and the keys to delete.
  struct RootSyncPlan {
    UploadResult result;
    LegacySyncPlan legacy;
    std::vector<std::string> doomed;
  };

  // Right after the lease is taken: its first assertion, the re-validation of the infrastructure and
  // the mutation target, read side by side and judged in that order (a failed re-validation wrapped
  // with "revalidate private site infrastructure before <purpose>").
  Result<activeReleaseMutationTarget> revalidateUnderLease(Mutation& mutation, std::string_view purpose);
  // Everything of an upload once the lease is held and the target read.
  Result<UploadResult> uploadLocked(Mutation& mutation, std::span<const sitefiles::File> files,
                                    const activeReleaseMutationTarget& target);
  // The layout-specific part of a sync once the infrastructure checks passed: read only for a dry run,
  // under the lease otherwise.
  Result<UploadResult> planSync(const Context& ctx, const SiteTarget& site, bool deleteRemote,
                                std::span<const sitefiles::File> files);
  Result<UploadResult> syncLocked(Mutation& mutation, bool deleteRemote,
                                  std::span<const sitefiles::File> files,
                                  const activeReleaseMutationTarget& target);
  Result<RootSyncPlan> planRootSync(const Context& ctx, const SiteTarget& site,
                                    const activeReleaseMutationTarget& target, bool deleteRemote,
                                    std::span<const sitefiles::File> files);
  static UploadResult atomicSyncResult(const SiteTarget& site, std::string_view releaseID,
                                       const activeReleaseMutationTarget& target, AtomicSyncPlan& plan,
                                       bool dryRun);
  Status pruneLocked(Mutation& mutation, const OwnershipID& ownershipID, std::vector<std::string>& pruned);

  SiteContext& site_;
  const config::Config& cfg_;
  Infrastructure& infra_;
  Leases& leases_;
  ReleaseStore& releases_;
};

}  // namespace vorlis::site
