#pragma once
// The releases in the site bucket: writing content objects, storing and verifying release
// manifests, building a release from the active one and the changed files, and activating a release
// by switching the distribution's origin path. Every write runs under the release mutation lease the
// caller holds (site/releases/lease.hpp).
//
// The steps are grouped below by the file of this folder that holds them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aws/cloudfront/client.hpp"
#include "aws/s3/client.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "site/common/context.hpp"
#include "site/common/mutation.hpp"
#include "site/common/site_target.hpp"
#include "site/releases/activate.hpp"
#include "site/releases/content_writer.hpp"
#include "site/releases/create.hpp"
#include "site/releases/manifest.hpp"
#include "site/releases/manifest_store.hpp"
#include "site/releases/object_writes.hpp"
#include "sitefiles/sitefiles.hpp"

namespace vorlis::site {

class Infrastructure;

class ReleaseStore {
 public:
  ReleaseStore(SiteContext& site, Infrastructure& infra)
      : site_(site), cfg_(site.config()), infra_(infra), objects(site) {}
  ReleaseStore(const ReleaseStore&) = delete;
  ReleaseStore& operator=(const ReleaseStore&) = delete;

  // --- Release manifests and the verified read (manifest_store.cpp) ------------------------------

  // Stores the manifest at "<prefix>/.release.json" (compact JSON, no-store, the release id in the
  // namespace's release metadata entry) once the lease has been asserted.
  Status putReleaseManifest(Mutation& mutation, const releaseManifest& manifest);
  // Stores the manifest of a release whose objects are all written. An existing manifest that
  // describes the same content is kept (a legacy one gets its missing HTTP metadata filled in); one
  // that describes other content is refused, never replaced.
  Status writeReleaseManifest(Mutation& mutation, std::string_view id, std::string_view prefix,
                              std::span<const sitefiles::File> files);
  // The same with the manifest as a read made earlier under the lease found it (the object writes
  // never touch it), so that it is not read twice.
  Status writeReleaseManifestOver(Mutation& mutation, std::string_view id, std::string_view prefix,
                                  std::span<const sitefiles::File> files,
                                  const Result<releaseManifest>& existing);
  // The manifest object of a prefix, read within 16 MiB and decoded strictly. S3 failures are
  // returned unwrapped, so that status 404 stays recognisable.
  Result<releaseManifest> readReleaseManifestObject(const Context& ctx, const SiteTarget& site,
                                                    std::string_view prefix);
  // The verified read in exact mode; a legacy manifest is rewritten with its objects' HTTP metadata
  // under the lease.
  Result<releaseManifest> readVerifiedReleaseManifest(Mutation& mutation, std::string_view id);
  // The verified read in checksum mode (read-only work: listing, plan, retained verification).
  Result<releaseManifest> readVerifiedReleaseManifestReadOnly(const Context& ctx, const SiteTarget& site,
                                                              std::string_view id);
  // The verified read itself, in exact or checksum mode; writes nothing.
  Result<VerifiedRelease> verifyReleaseManifest(const Context& ctx, const SiteTarget& site,
                                                std::string_view id, bool exact);
  // One release object: its stored checksum through HeadObject in checksum mode (when it has a
  // full-object one), otherwise a download of at most size + 1 bytes hashed on the way.
  Result<ReleaseObjectInspection> inspectReleaseObject(const Context& ctx, const SiteTarget& site,
                                                       std::string_view key, std::string_view sha256,
                                                       std::int64_t size, bool exact);

  // --- Release creation (create.cpp) -------------------------------------------------------------

  // Builds the release of `files` (the complete content, sorted by key; entries taken over from
  // `base` have no local path) under the lease: copies what equals `base`'s entry inside S3, uploads
  // the rest, writes the manifest and verifies the release in exact mode. Content equal to `base`
  // returns its id at once; an existing release of the same id is reused when it has the same content.
  Result<CreatedRelease> createReleaseFromFiles(Mutation& mutation, std::span<const sitefiles::File> files,
                                                const releaseManifest& base);
  Status reuseExistingRelease(Mutation& mutation, std::string_view id, std::string_view prefix,
                              std::span<const sitefiles::File> files, const releaseManifest& existing);

  // --- Active release and activation (activate.cpp) ----------------------------------------------

  // The prefix the site's distribution serves ("" for the bucket root or when there is no
  // distribution), or the one of a distribution already found.
  Result<std::string> activeReleasePrefix(const Context& ctx, const SiteTarget& site);
  Result<std::string> activeReleasePrefixForDistribution(const Context& ctx, const SiteTarget& site,
                                                         const aws::cloudfront::DistributionSummary* summary);
  // The target of a content mutation, captured after the lease is taken and before anything is created.
  Result<activeReleaseMutationTarget> activeReleaseTargetForMutation(const Context& ctx,
                                                                     const SiteTarget& site);
  // Proves that the distribution, its configuration ETag and its active prefix are still the target's.
  Result<RevalidatedReleaseTarget> revalidateActiveReleaseMutationTarget(
      const Context& ctx, const SiteTarget& site, const activeReleaseMutationTarget& target);
  // Under the lease: verifies the release, revalidates the target, switches the origin path with the
  // captured ETag as If-Match (only when it differs), waits until the distribution is deployed (at
  // most 20 minutes of the site context's clock) and invalidates "/*".
  Result<ReleaseActivation> activateReleaseLocked(Mutation& mutation, std::string_view prefix,
                                                  const activeReleaseMutationTarget& target);
  // A cache invalidation of `paths`; nothing (and an empty id) without a distribution or paths.
  Result<std::string> createInvalidation(Mutation& mutation, std::string_view distributionID,
                                         std::span<const std::string> paths);
  // The invalidation after content changed without an activation: revalidation and the lease first.
  Result<std::string> createManagedInvalidation(Mutation& mutation, const activeReleaseMutationTarget& target,
                                                std::span<const std::string> paths);

 private:
  SiteContext& site_;
  const config::Config& cfg_;
  Infrastructure& infra_;

 public:
  ContentObjects objects;
};

}  // namespace vorlis::site
