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
// The operations that touch AWS are members of the site manager (release_activate.cpp); the pure
// parts are here.

#include <optional>
#include <string>
#include <string_view>

#include "aws/cloudfront/client.hpp"
#include "core/error.hpp"
#include "model/ids.hpp"

namespace vorlis::site {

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

}  // namespace vorlis::site
