#pragma once
// The settings of the site's CloudFront distribution that the site owns, applied to a new
// configuration or reconciled into an existing one. Reconciliation edits only the owned settings
// (aliases, comment, root object, protocol and price settings, the viewer certificate, the managed
// origin, the default cache behaviour's owned members, logging the site set up, the 403 error
// response) and carries everything else over exactly: other origins and cache behaviours,
// restrictions, the web ACL, origin groups, staging flags and members newer than this code.
// Everything here is pure: no AWS call.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/cloudfront/client.hpp"
#include "aws/cloudfront/distribution_config.hpp"
#include "config/config.hpp"
#include "core/error.hpp"
#include "model/ids.hpp"

namespace vorlis::site {

// AWS's managed caching-optimised cache policy and security-headers response-headers policy.
inline constexpr std::string_view kCachingOptimizedPolicyID = "658327ea-f89d-4fab-a63d-7e88639e58f6";
inline constexpr std::string_view kSecurityHeadersPolicyID = "67f7725c-6f97-4210-82d7-5512b31e9d03";
// The distribution tag holding the fingerprint of the logging configuration the site set up.
inline constexpr std::string_view kLegacyLoggingTagKey = "PlovikLegacyLogging";

// What the distribution serves, as the earlier steps of a deploy determined it.
struct DistributionTargets {
  BucketName bucket;           // the site bucket
  std::string certificateARN;  // the issued site certificate
  std::string oacID;           // the site's origin access control
  std::string functionARN;     // the published routing function; empty when none is needed
  std::string prefix;          // the active release prefix; empty for the bucket root
};

// Rewrites the default cache behaviour's function associations so that the desired routing
// function (none when empty) is its viewer-request function, refusing external ones. The routing
// function's reconciliation supplies it.
using FunctionAssociationReconciler =
    std::function<Status(aws::cloudfront::DefaultCacheBehaviorRef behavior, std::string_view desiredARN)>;

struct ReconciledDistributionConfig {
  aws::cloudfront::DistributionConfig config;
  // The service would see a difference from the current configuration.
  bool changed = false;
};

// The current configuration with the owned settings brought to their values. `legacyLoggingTag` is
// the distribution's logging fingerprint tag (empty when absent): without a configured log bucket,
// logging is removed only while it still matches that fingerprint.
Result<ReconciledDistributionConfig> reconcileDistributionConfig(
    const aws::cloudfront::DistributionConfig& current, const config::Config& cfg,
    const DistributionTargets& targets, std::string_view legacyLoggingTag,
    const FunctionAssociationReconciler& reconcileAssociations);

// The configuration of a new distribution: the owned settings, the managed origin as the only
// origin, no other cache behaviour, and `callerReference`.
aws::cloudfront::DistributionConfig distributionConfig(const config::Config& cfg,
                                                       const DistributionTargets& targets,
                                                       std::string_view callerReference);

// Keeps every error response whose code is not 403, in order, and appends the 403 response that
// serves `errorDocument` as a 404 (none when the document is empty).
void reconcileCustomErrorResponses(aws::cloudfront::DistributionConfig& config,
                                   std::string_view errorDocument);

// The access-log settings for a configured log bucket; nullopt when none is configured.
std::optional<aws::cloudfront::LoggingConfig> configuredLogging(const config::Config& cfg);
// The first 32 hex digits of SHA-256 over bucket, enabled, include-cookies and prefix joined by
// zero bytes; empty for absent logging.
std::string legacyLoggingFingerprint(const std::optional<aws::cloudfront::LoggingConfig>& logging);

// The tags a new distribution is created with, in order.
std::vector<aws::cloudfront::Tag> distributionCreationTags(const config::Config& cfg,
                                                           const BucketName& bucket);

// The origin access control of the bucket's managed origin; empty when the origin or its OAC is absent.
std::string managedDistributionOACID(const aws::cloudfront::DistributionConfig& config,
                                     const BucketName& bucket);

// An alias of the summary equals `domain`, ignoring letter case and one trailing dot on either side.
bool distributionHasAlias(const aws::cloudfront::DistributionSummary& summary, std::string_view domain);

}  // namespace vorlis::site
