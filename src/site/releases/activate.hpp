#pragma once
// The active release and its activation. The site is served from the bucket prefix that the
// distribution's managed origin points at (its origin path): empty for the bucket root, otherwise
// exactly "/" + a release prefix. A content mutation captures its target (the distribution, its
// active prefix and its configuration ETag) once, right after taking the lease; before it changes
// the distribution it proves that nothing moved since (same distribution, same ETag, same prefix),
// and the update itself carries the ETag as If-Match, so that a change in between is refused by
// CloudFront. Activation then waits (bounded, on the site context's clock) until the distribution is
// deployed and invalidates the cache.
//
// `Activation` (activate.cpp) holds the steps that touch AWS; the pure parts are free functions.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "aws/cloudfront/client.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "model/ids.hpp"
#include "site/common/context.hpp"
#include "site/common/mutation.hpp"
#include "site/common/site_target.hpp"

namespace vorlis::site {

class Infrastructure;
class Manifests;

// What a content mutation captured at its start.
struct activeReleaseMutationTarget {
  aws::cloudfront::DistributionSummary distribution;  // at least Id and ARN
  std::string prefix;                                 // the active release prefix; empty: bucket root
  std::string configETag;                             // of the configuration the prefix was read from
};

// The distribution as a revalidation found it: its summary and its configuration, whose ETag is the
// captured one.
struct RevalidatedReleaseTarget {
  aws::cloudfront::DistributionSummary distribution;
  aws::cloudfront::GetDistributionConfigOutput config;
};

// What an activation did.
struct ReleaseActivation {
  std::string DistributionID;
  std::string InvalidationID;
};

// The active release prefix of a distribution configuration: the origin path of the first origin
// whose id is the bucket's expected origin id, validated.
Result<std::string> activeReleasePrefixFromConfig(
    const std::optional<aws::cloudfront::DistributionConfig>& config, const BucketName& bucket);
// An origin path as the active release prefix: "" for the bucket root, otherwise exactly
// "/_vorlis/releases/<id>" or "/_plovik/releases/<id>" with a valid id, returned without the "/".
// Anything else (a trailing or doubled "/", another path) is refused.
Result<std::string> validateActiveReleaseOriginPath(std::string_view originPath);

// The error of a step that failed once the distribution served the release (the wait for its
// deployment, the lease check, the invalidation): the release stays active, the cache holds the old
// content, and activating the same release again invalidates it. `cause` stays reachable; without
// a release id (the bucket root) it is returned as it is.
Error releaseActiveWithoutInvalidation(std::string_view releaseID, const Error& cause);

class Activation {
 public:
  Activation(SiteContext& site, Infrastructure& infra, Manifests& manifests)
      : site_(site), infra_(infra), manifests_(manifests) {}
  Activation(const Activation&) = delete;
  Activation& operator=(const Activation&) = delete;

  // The prefix the site's distribution serves ("" for the bucket root or when there is no
  // distribution), or the one of a distribution already found.
  Result<std::string> activePrefix(const Context& ctx, const SiteTarget& site);
  Result<std::string> activePrefixOf(const Context& ctx, const SiteTarget& site,
                                     const aws::cloudfront::DistributionSummary* summary);
  // The target of a content mutation, captured after the lease is taken and before anything is created.
  Result<activeReleaseMutationTarget> mutationTarget(const Context& ctx, const SiteTarget& site);
  // Under the lease: proves the release, revalidates the target, switches the origin path with the
  // captured ETag as If-Match (only when it differs), waits until the distribution is deployed (at
  // most 20 minutes of the site context's clock) and invalidates "/*".
  Result<ReleaseActivation> activate(Mutation& mutation, std::string_view prefix,
                                     const activeReleaseMutationTarget& target);
  // A cache invalidation of `paths`; nothing (and an empty id) without a distribution or paths.
  Result<std::string> invalidate(Mutation& mutation, std::string_view distributionID,
                                 std::span<const std::string> paths);
  // The invalidation after content changed without an activation: revalidation and the lease first.
  Result<std::string> invalidateManaged(Mutation& mutation, const activeReleaseMutationTarget& target,
                                        std::span<const std::string> paths);

 private:
  // The release at `prefix` is intact right before it is served: the verified read under the lease.
  // Nothing to prove for the bucket root.
  Status proveRelease(Mutation& mutation, std::string_view prefix);
  // Proves that the distribution, its configuration ETag and its active prefix are still the target's.
  Result<RevalidatedReleaseTarget> revalidate(const Context& ctx, const SiteTarget& site,
                                              const activeReleaseMutationTarget& target);
  // Points the managed origin of the revalidated configuration at `prefix`, updating the distribution
  // under its ETag only when the path differs.
  Status pointOriginAt(Mutation& mutation, RevalidatedReleaseTarget& current, std::string_view prefix);

  SiteContext& site_;
  Infrastructure& infra_;
  Manifests& manifests_;
};

}  // namespace vorlis::site
