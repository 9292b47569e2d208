/*
 * Compares resources as AWS reported them with the identity a site expects, and returns success or
 * an error that tells what did not match. The functions hold no client and no state, so an answer
 * is only as fresh as the data the caller passes in. Names and management comments are judged by
 * the naming helpers, while recorded ARNs and ids are compared as exact strings. The two tag
 * checks share a last-value lookup, and the user check accepts the path and policy name of either
 * namespace.
 */
#include "bootstrap/runtime_checks.hpp"

#include <map>

#include "core/quote.hpp"
#include "model/routing_function_code.hpp"
#include "naming/naming.hpp"
#include "naming/site_names.hpp"

namespace vorlis::bootstrap {

namespace {

constexpr std::string_view kViewerRequest = "viewer-request";

// The tags Domain=a, Domain=b give Domain=b, because each assignment overwrites the earlier one.
// The transparent comparator lets valueOf search with a string_view without building a string.
template <class Tag>
std::map<std::string, std::string, std::less<>> lastValues(const std::vector<Tag>& tags) {
  std::map<std::string, std::string, std::less<>> values;
  for (const Tag& tag : tags)
    values[tag.Key] = tag.Value;
  return values;
}

// An absent key reads as an empty value, so a missing tag fails against a non-empty expected one.
// The returned view points into `values` and must not outlive it.
template <class Map>
std::string_view valueOf(const Map& values, std::string_view key) {
  auto it = values.find(key);
  return it == values.end() ? std::string_view() : std::string_view(it->second);
}

// The whole path must match; a path below a managed one is refused.
bool isManagedUserPath(std::string_view path) {
  return path == naming::Namespace::current().IAMPath() || path == naming::Namespace::legacy().IAMPath();
}

bool isManagedInlinePolicyName(std::string_view name) {
  return name == naming::Namespace::current().InlinePolicyName() ||
         name == naming::Namespace::legacy().InlinePolicyName();
}

}  // namespace

Status validateRuntimeOriginAccessControl(const aws::cloudfront::OriginAccessControlConfig& config,
                                          std::string_view bucket, std::string_view domain) {
  if (naming::IsExpectedOACName(config.Name, bucket) &&
      naming::IsExpectedManagementComment(config.Description, domain) &&
      config.OriginAccessControlOriginType == "s3" && config.SigningBehavior == "always" &&
      config.SigningProtocol == "sigv4") {
    return {};
  }
  return fail("CloudFront origin access control {} is not the expected vorlis-owned SigV4 S3 control",
              quote(naming::ExpectedOACName(bucket)));
}

Status validateRuntimeDistributionConfig(const aws::cloudfront::DistributionConfig& config,
                                         std::string_view bucket, std::string_view region,
                                         const RuntimeResources& resources) {
  const auto viewer = config.viewerCertificate();
  // A distribution without a viewer certificate fails, and a certificate without an ACM ARN reads
  // as empty and so differs from a recorded ARN.
  if (!viewer || viewer->ACMCertificateArn.value_or("") != resources.CertificateARN) {
    return fail("exact CloudFront distribution no longer references the expected ACM certificate");
  }
  const auto origins = config.origins();
  if (origins.empty()) return fail("exact CloudFront distribution has no origins");
  const std::string domain = naming::s3OriginDomain(bucket, region);
  bool siteOrigin = false;
  for (const auto& origin : origins) {
    // All four properties must hold on one origin: the right domain on one and the right access
    // control on another do not add up. Other origins may exist beside it and do not cause a
    // failure.
    if (naming::IsExpectedOriginID(origin.id(), bucket) && origin.domainName() == domain &&
        origin.hasS3OriginConfig() && origin.originAccessControlId().value_or("") == resources.OACID) {
      siteOrigin = true;
      break;
    }
  }
  if (!siteOrigin)
    return fail("exact CloudFront distribution no longer references the expected private S3 origin and OAC");
  if (!resources.FunctionARN.empty()) {
    bool associated = false;
    // Only the default cache behavior counts. A function tied to another behavior, or to an event
    // other than viewer-request, leaves `associated` false.
    if (auto behavior = config.defaultCacheBehavior()) {
      for (const auto& association : behavior->functionAssociations()) {
        if (association.EventType == kViewerRequest && association.FunctionARN == resources.FunctionARN) {
          associated = true;
        }
      }
    }
    if (!associated)
      return fail("exact CloudFront distribution no longer references the expected routing function");
  }
  return {};
}

Status validateRuntimeRoutingFunction(const std::optional<aws::cloudfront::FunctionSummary>& summary,
                                      std::string_view name, std::string_view arn, std::string_view domain) {
  // The summary is tested for presence first, so its fields are read only when there is one; an
  // absent summary ends in the same error as a mismatch.
  if (summary && summary->Name == name && summary->FunctionMetadata.FunctionARN == arn &&
      naming::IsExpectedManagementComment(summary->FunctionConfig.Comment, domain) &&
      summary->FunctionConfig.Runtime == site::kRoutingFunctionRuntime) {
    return {};
  }
  return fail("CloudFront routing function {} does not have the exact managed identity and configuration",
              quote(name));
}

Status requireExactRoutingFunctionCode(const config::Config& cfg, std::string_view liveCode) {
  const std::optional<site::ExpectedFunction> expected = site::ExpectedRoutingFunction(cfg);
  // Empty expected code is an error of its own, since empty live code would otherwise compare
  // equal and pass.
  if (!expected || expected->code.empty()) {
    return fail("the current configuration has no expected managed routing function code");
  }
  if (liveCode != expected->code) return fail("LIVE code is not the exact configured routing program");
  return {};
}

Status validateRuntimeCloudFrontTags(const std::vector<aws::cloudfront::Tag>& tags, std::string_view domain) {
  const auto values = lastValues(tags);
  // SiteId is recomputed from the domain here, so the tag must belong to the same domain as the
  // Domain tag.
  if (naming::IsManagedByValue(valueOf(values, "ManagedBy")) && valueOf(values, "Domain") == domain &&
      valueOf(values, "SiteId") == sitePolicyID(domain)) {
    return {};
  }
  return fail("required ManagedBy={}, Domain={}, and SiteId tags do not match",
              naming::AcceptedManagedByValues(), domain);
}

Status validateRuntimeCertificateTags(const std::vector<aws::acm::Tag>& tags, std::string_view domain) {
  const auto values = lastValues(tags);
  // Unlike the CloudFront check, this one looks for no SiteId, so a certificate without that tag
  // passes.
  if (naming::IsManagedByValue(valueOf(values, "ManagedBy")) && valueOf(values, "Domain") == domain)
    return {};
  return fail("certificate is not tagged ManagedBy={} and Domain={}", naming::AcceptedManagedByValues(),
              domain);
}

Status validateIAMUserAuthorizationShape(const std::optional<aws::iam::User>& user,
                                         const std::vector<aws::iam::Group>& groups,
                                         const std::vector<aws::iam::AttachedPolicy>& attached,
                                         const std::vector<std::string>& inlinePolicyNames) {
  // The first broken rule decides the message. The missing user has to be ruled out first because
  // the next tests dereference it.
  if (!user) return fail("IAM returned no user");
  if (!isManagedUserPath(user->Path)) return fail("path is {}, want a managed path", quote(user->Path));
  if (user->PermissionsBoundary) {
    return fail("permissions boundary is present");
  }
  if (!groups.empty()) return fail("user belongs to {} IAM group(s)", groups.size());
  if (!attached.empty()) return fail("user has {} attached managed policy/policies", attached.size());
  // An empty list passes, and so does a user holding the managed names of both namespaces at once;
  // a single other name is enough to refuse.
  for (const std::string& name : inlinePolicyNames) {
    if (!isManagedInlinePolicyName(name)) return fail("unexpected inline policy {} is present", quote(name));
  }
  return {};
}

}  // namespace vorlis::bootstrap
