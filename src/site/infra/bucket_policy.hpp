#pragma once
// The site bucket's policy. The bucket is private: besides the account itself only the site's
// CloudFront distribution may read it, through its origin access control. Four managed statements
// express that: the read grant for the distribution, a deny of CloudFront reads of the bucket's
// internal records, a deny of CloudFront reads of release manifests, and a deny of every request
// without TLS. They are merged into whatever policy the operator keeps, replacing earlier versions
// of themselves by `Sid`; the operator's deny statements stay in front of them, untouched, and any
// other allow statement blocks every content mutation.
//
// The pure checks live here; reading and writing the policy are members of the site manager
// (bucket_policy.cpp, declared in site/infra/infrastructure.hpp).

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_value.hpp"
#include "site/common/site_target.hpp"

namespace vorlis::site {

inline constexpr std::string_view kCloudFrontReadSid = "AllowCloudFrontReadFromHarnwick";
inline constexpr std::string_view kInternalMetadataDenySid = "DenyCloudFrontReadOfHarnwickOwnership";
inline constexpr std::string_view kReleaseManifestDenySid = "DenyCloudFrontReadOfHarnwickReleaseManifests";
inline constexpr std::string_view kSecureTransportDenySid = "DenyInsecureTransportToHarnwick";
// The managed statements in the order they end every written policy.
inline constexpr std::array<std::string_view, 4> kManagedPolicySids = {
    kCloudFrontReadSid, kInternalMetadataDenySid, kReleaseManifestDenySid, kSecureTransportDenySid};

// The service principal AWS publishes for CloudFront.
inline constexpr std::string_view kCloudFrontServicePrincipal = "cloudfront.amazonaws.com";

// CloudFront may read every object of the site's bucket when the request comes from the distribution
// (of the site's partition and account).
json::Value cloudFrontReadPolicyStatement(const SiteTarget& site, std::string_view distributionID);
// The distribution may not read the ownership marker, the lock object or the lifecycle record.
json::Value internalMetadataDenyPolicyStatement(const SiteTarget& site, std::string_view distributionID);
// The distribution may not read release manifests.
json::Value releaseManifestDenyPolicyStatement(const SiteTarget& site, std::string_view distributionID);
// Nobody may use the bucket without TLS.
json::Value secureTransportDenyPolicyStatement(const SiteTarget& site);

// The policy to write, and whether it differs from the stored one.
struct BucketPolicyMerge {
  json::Value document;
  bool changed = false;
};
// The stored policy (or none) with the four managed statements merged in: the operator's
// statements first in their order and form, then the managed ones in table order. Other members
// (`Id`) stay; `Version` becomes the current one; a single `Statement` object becomes a list. Fails,
// changing nothing, while the stored policy holds an allow statement other than the exact grant.
Result<BucketPolicyMerge> mergeManagedBucketPolicy(const std::optional<json::Value>& existing,
                                                   const SiteTarget& site, std::string_view distributionID);

// Every statement must be an object, and every allow statement must equal `expectedGrant`
// semantically (without an expected grant no allow statement passes). Deny statements are free.
Status validateBucketPolicyAllows(const json::Value::Array& statements, const json::Value* expectedGrant);

// The policy carries each managed statement exactly once and exactly, and no other allow.
Status validateManagedBucketPolicy(const std::optional<json::Value>& policy, const SiteTarget& site,
                                   std::string_view distributionID);

// The distribution id of the policy's managed read grant, or empty when it has none. Every other
// statement must be a deny, as in a bucket kept after its site was destroyed.
Result<std::string> managedBucketPolicyDistributionID(const json::Value& policy, const SiteTarget& site);
// `Condition` / `StringEquals` / "AWS:SourceArn" printed as text; empty when a level is missing.
std::string bucketPolicySourceARN(const json::Value& statement);
// Only deny statements may remain in a retained bucket's policy.
Status requireRetainedBucketDeny(const json::Value& statement);

}  // namespace vorlis::site
