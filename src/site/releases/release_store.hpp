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
      : site_(site),
        cfg_(site.config()),
        infra_(infra),
        objects(site),
        manifests(site),
        builder(site, objects, manifests) {}
  ReleaseStore(const ReleaseStore&) = delete;
  ReleaseStore& operator=(const ReleaseStore&) = delete;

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
  Manifests manifests;
  ReleaseBuilder builder;
};

}  // namespace vorlis::site
