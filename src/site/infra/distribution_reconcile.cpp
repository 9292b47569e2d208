/*
 * Computes the CloudFront configuration the site wants and sends nothing itself. One path patches
 * a copy of the live configuration and reports whether anything changed; the other builds a new
 * configuration for a create. Both go through the same setting helpers, so a distribution just
 * created and one reconciled later end up with the same owned values. They differ where foreign
 * settings may exist: function associations and logging are merged into a live configuration but
 * simply set on a new one. The managed origin's ID, derived from the bucket, ties the origin to
 * the default behaviour and is how later runs find it again.
 */
#include "site/infra/distribution_reconcile.hpp"

#include <array>
#include <utility>

#include "core/crypto.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "naming/naming.hpp"
#include "naming/site_names.hpp"

namespace vorlis::site {

namespace cf = aws::cloudfront;

namespace {

constexpr std::string_view kHttpVersion = "http2and3";
constexpr std::string_view kViewerProtocolPolicy = "redirect-to-https";
constexpr std::string_view kMinimumProtocolVersion = "TLSv1.2_2021";
constexpr std::string_view kSSLSupportMethod = "sni-only";
constexpr std::string_view kViewerRequest = "viewer-request";
// The bucket endpoint host names that CloudFront delivers access logs to end in this.
constexpr std::string_view kGlobalS3EndpointSuffix = ".s3.amazonaws.com";
// S3 answers 403 instead of 404 for a missing key when the caller may not list the bucket, so this
// is the status mapped to the error document.
constexpr int kErrorDocumentStatus = 403;

const std::array<std::string, 3> kAllowedMethods = {"GET", "HEAD", "OPTIONS"};
const std::array<std::string, 2> kCachedMethods = {"GET", "HEAD"};

// Creation, reconciliation and the access control lookup all use this ID. If its derivation
// changed, the origins of existing distributions would no longer be found.
std::string managedOriginID(const BucketName& bucket) {
  return naming::ForBucket(bucket.view()).OriginID(bucket.view());
}

// The settings of the distribution as a whole.
void applyDistributionSettings(cf::DistributionConfig& config, const config::Config& cfg,
                               const DistributionTargets& targets) {
  config.setAliases(config::allDomains(cfg));
  // This comment is part of the ownership proof, so its wording must stay in step with what the
  // proof expects.
  config.setComment(naming::ExpectedManagementComment(cfg.Domain));
  config.setDefaultRootObject(cfg.IndexDocument);
  config.setEnabled(true);
  config.setHttpVersion(kHttpVersion);
  config.setIsIPV6Enabled(true);
  config.setPriceClass(cfg.PriceClass);
  config.setViewerCertificate({
      .ACMCertificateArn = targets.certificateARN,
      .SSLSupportMethod = std::string(kSSLSupportMethod),
      .MinimumProtocolVersion = std::string(kMinimumProtocolVersion),
  });
}

void applyOriginSettings(cf::OriginRef origin, const config::Config& cfg,
                         const DistributionTargets& targets) {
  origin.setDomainName(naming::s3OriginDomain(targets.bucket.view(), cfg.Region));
  origin.setOriginAccessControlId(targets.oacID);
  origin.setOriginPath(naming::originPath(targets.prefix));
  origin.setS3OriginConfig("");
}

// The default behaviour's owned members, except its function associations.
void applyBehaviorSettings(cf::DefaultCacheBehaviorRef behavior, const config::Config& cfg,
                           std::string_view originID) {
  behavior.setAllowedMethods(kAllowedMethods, kCachedMethods);
  behavior.setCachePolicyId(kCachingOptimizedPolicyID);
  behavior.setCompress(true);
  // Must equal the ID of an origin in the same configuration, or CloudFront rejects it.
  behavior.setTargetOriginId(originID);
  behavior.setViewerProtocolPolicy(kViewerProtocolPolicy);
  // When security headers are on, the site's policy replaces whatever policy is attached,
  // including one of the operator's.
  if (cfg.SecurityHeaders) {
    behavior.setResponseHeadersPolicyId(kSecurityHeadersPolicyID);
  } else if (behavior.responseHeadersPolicyId() == kSecurityHeadersPolicyID) {
    // Only the policy the site attached goes; a policy of the operator's stays.
    behavior.removeResponseHeadersPolicyId();
  }
}

// Logging the site set up goes with the log bucket; logging set up by hand stays.
void reconcileLogging(cf::DistributionConfig& config, const config::Config& cfg,
                      std::string_view legacyLoggingTag) {
  if (auto logging = configuredLogging(cfg)) {
    config.setLogging(*logging);
    return;
  }
  const std::optional<cf::LoggingConfig> existing = config.logging();
  // The tag vouches for the logging only while the live settings still hash to it. After a manual
  // edit, say of the prefix, the fingerprints differ and the logging stays; without a tag there is
  // no proof, so it stays too.
  if (existing && !legacyLoggingTag.empty() && legacyLoggingTag == legacyLoggingFingerprint(existing)) {
    config.removeLogging();
  }
}

}  // namespace

// Members the site does not own pass through from `current`, which is never modified, so a failure
// at any step leaves the caller's configuration as it was.
Result<ReconciledDistributionConfig> reconcileDistributionConfig(
    const cf::DistributionConfig& current, const config::Config& cfg, const DistributionTargets& targets,
    std::string_view legacyLoggingTag, const FunctionAssociationReconciler& reconcileAssociations) {
  cf::DistributionConfig next = current;  // a deep copy of the whole tree
  // The behaviour and the origins are handles into `next`: writing through them changes the
  // configuration that is returned.
  std::optional<cf::DefaultCacheBehaviorRef> behavior = next.defaultCacheBehavior();
  const std::vector<cf::OriginRef> origins = next.origins();
  if (!behavior || origins.empty()) return fail("CloudFront distribution configuration is incomplete");

  applyDistributionSettings(next, cfg, targets);

  const std::string originID = managedOriginID(targets.bucket);
  bool originFound = false;
  for (const cf::OriginRef& origin : origins) {
    if (origin.id() != originID) continue;
    applyOriginSettings(origin, cfg, targets);
    originFound = true;
  }
  // A missing origin is an error here and is not added; only a create adds it.
  if (!originFound) return fail("managed CloudFront origin {} was not found", quote(originID));

  applyBehaviorSettings(*behavior, cfg, originID);
  // The caller's reconciler decides about associations, since a live behaviour may carry others.
  // It is also called when the function ARN is empty.
  VORLIS_TRY(reconcileAssociations(*behavior, targets.functionARN));

  reconcileLogging(next, cfg, legacyLoggingTag);
  reconcileCustomErrorResponses(next, cfg.ErrorDocument);

  // Compared after the last setting is applied and before `next` is moved into the result.
  const bool changed = !cf::equivalent(next, current);
  return ReconciledDistributionConfig{std::move(next), changed};
}

cf::DistributionConfig distributionConfig(const config::Config& cfg, const DistributionTargets& targets,
                                          std::string_view callerReference) {
  cf::DistributionConfig config;
  config.setCallerReference(callerReference);
  applyDistributionSettings(config, cfg, targets);

  const std::string originID = managedOriginID(targets.bucket);
  applyOriginSettings(config.addOrigin(originID, naming::s3OriginDomain(targets.bucket.view(), cfg.Region)),
                      cfg, targets);

  cf::DefaultCacheBehaviorRef behavior = config.ensureDefaultCacheBehavior();
  applyBehaviorSettings(behavior, cfg, originID);
  // An empty ARN means the site has no function, and the behaviour is then created without
  // associations.
  if (!targets.functionARN.empty()) {
    const std::array associations = {cf::FunctionAssociation{.FunctionARN = targets.functionARN,
                                                             .EventType = std::string(kViewerRequest)}};
    behavior.setFunctionAssociations(associations);
  }

  if (auto logging = configuredLogging(cfg)) config.setLogging(*logging);
  reconcileCustomErrorResponses(config, cfg.ErrorDocument);
  return config;
}

// Drops every 403 entry, then appends at most one, so repeated runs do not pile up duplicates.
// With entries for 404 and 403 and the document "error.html", the 404 entry stays and a single 403
// entry serves "/error.html" with status 404.
void reconcileCustomErrorResponses(cf::DistributionConfig& config, std::string_view errorDocument) {
  config.retainCustomErrorResponses(
      [](const cf::CustomErrorResponse& response) { return response.ErrorCode != kErrorDocumentStatus; });
  // Without an error document no 403 entry remains, not even one added by hand.
  if (errorDocument.empty()) return;
  // A minimum TTL of 0 keeps this setting from holding the error in the cache after the missing
  // object has been uploaded.
  config.appendCustomErrorResponse({
      .ErrorCode = kErrorDocumentStatus,
      .ResponsePagePath = "/" + std::string(errorDocument),
      .ResponseCode = "404",
      .ErrorCachingMinTTL = 0,
  });
}

// An empty log bucket means the site configures no logging. A bucket "logs" becomes
// "logs.s3.amazonaws.com".
std::optional<cf::LoggingConfig> configuredLogging(const config::Config& cfg) {
  if (cfg.LogBucket.empty()) return std::nullopt;
  return cf::LoggingConfig{
      .Enabled = true,
      .IncludeCookies = false,
      .Bucket = cfg.LogBucket + std::string(kGlobalS3EndpointSuffix),
      .Prefix = cfg.LogPrefix,
  };
}

// The fields are joined with NUL bytes so that neighbouring values cannot run together. Their
// order, the separators and the length must stay fixed: tags already stored on distributions are
// compared with this result.
std::string legacyLoggingFingerprint(const std::optional<cf::LoggingConfig>& logging) {
  if (!logging) return "";
  std::string text = logging->Bucket;
  text += '\0';
  text += logging->Enabled ? "true" : "false";
  text += '\0';
  text += logging->IncludeCookies ? "true" : "false";
  text += '\0';
  text += logging->Prefix;
  // The first 32 hex digits keep 128 bits of the hash.
  return crypto::sha256Hex(text).substr(0, 32);
}

std::vector<cf::Tag> distributionCreationTags(const config::Config& cfg, const BucketName& bucket) {
  std::vector<cf::Tag> tags = {
      {"ManagedBy", naming::ForBucket(bucket.view()).ManagedByValue()},
      {"Domain", cfg.Domain},
      {"SiteId", naming::siteID(cfg.Domain)},
  };
  // Tagging the fingerprint at creation lets a later run recognise this logging as the site's once
  // the log bucket is no longer configured.
  if (auto logging = configuredLogging(cfg)) {
    tags.push_back({std::string(kLegacyLoggingTagKey), legacyLoggingFingerprint(logging)});
  }
  return tags;
}

// Empty both when the managed origin is missing and when it has no access control, so a caller
// cannot tell the two apart.
std::string managedDistributionOACID(const cf::DistributionConfig& config, const BucketName& bucket) {
  const std::string originID = managedOriginID(bucket);
  for (const cf::OriginRef& origin : config.origins()) {
    if (origin.id() == originID) return origin.originAccessControlId().value_or("");
  }
  return "";
}

bool distributionHasAlias(const cf::DistributionSummary& summary, std::string_view domain) {
  auto normal = [](std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    return text::lowerAscii(name);
  };
  const std::string wanted = normal(domain);
  for (const std::string& alias : summary.Aliases) {
    if (normal(alias) == wanted) return true;
  }
  return false;
}

}  // namespace vorlis::site
