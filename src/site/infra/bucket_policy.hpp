#pragma once
// The site bucket's policy. The bucket is private: besides the account itself only the site's
// CloudFront distribution may read it, through its origin access control. Four managed statements
// express that: the read grant for the distribution, a deny of CloudFront reads of the bucket's
// internal records, a deny of CloudFront reads of release manifests, and a deny of every request
// without TLS. They are merged into whatever policy the operator keeps, replacing earlier versions
// of themselves by `Sid`; the operator's deny statements stay in front of them, untouched, and any
// other allow statement blocks every content mutation.
//
// The merge is the policy's diff: the deploy writes what it yields and the plan prints why, so
// that the two cannot disagree.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "aws/cloudfront/client.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json_value.hpp"
#include "site/api/plan_action.hpp"
#include "site/common/context.hpp"
#include "site/common/mutation.hpp"
#include "site/common/site_target.hpp"

namespace vorlis::site {

class Distribution;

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

// The policy to write, whether it differs from the stored one, and why (empty when it does not).
struct BucketPolicyMerge {
  json::Value document;
  bool changed = false;
  std::string reason;
};
// The stored policy (or none) with the four managed statements merged in: the operator's
// statements first in their order and form, then the managed ones in table order. Other members
// (`Id`) stay; `Version` becomes the current one (also when the stored policy has none); a single
// `Statement` object becomes a list. Fails, changing nothing, while the stored policy holds an allow
// statement other than the exact grant. The reason of a change is validateManagedBucketPolicy's
// failure, or, when the managed statements are exact but not the last ones in table order,
// kManagedPolicyOrderReason.
Result<BucketPolicyMerge> mergeManagedBucketPolicy(const std::optional<json::Value>& existing,
                                                   const SiteTarget& site, std::string_view distributionID);

inline constexpr std::string_view kManagedPolicyOrderReason =
    "managed S3 bucket-policy statements must end the policy in their fixed order";
// Why the plan installs the grant when the site has no distribution: the deploy creates one first.
inline constexpr std::string_view kGrantAfterDistributionCreate =
    "install the exact CloudFront read grant after creating the replacement distribution";
// The plan's "reconcile" line of the policy.
PlanAction bucketPolicyPlanLine(const BucketName& bucket, std::string_view reason);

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

class BucketPolicy {
 public:
  // `distribution` finds the site's distribution and proves it the site's.
  BucketPolicy(SiteContext& site, Distribution& distribution) : site_(site), distribution_(distribution) {}
  BucketPolicy(const BucketPolicy&) = delete;
  BucketPolicy& operator=(const BucketPolicy&) = delete;

  // The bucket's stored policy; nullopt when it has none.
  Result<std::optional<json::Value>> read(const Context& ctx, const SiteTarget& site);
  // Before any content is written: the policy holds no allow statement other than the exact read
  // grant of the site's distribution, which must exist and be proven the site's.
  Status assertSafe(const Context& ctx, const SiteTarget& site);
  // The same on the policy and the site's distribution as the caller has just read them, and proved
  // the distribution, in the same step (nullopt: there is none): neither is looked up again.
  Status assertSafe(const Context& ctx, const SiteTarget& site,
                    const std::optional<aws::cloudfront::DistributionSummary>& proven,
                    const Result<std::optional<json::Value>>& policy);
  // Writes the merge (mergeManagedBucketPolicy) for the distribution into the policy of the
  // mutation's bucket when it changes it: refused while a foreign allow exists; fenced twice and
  // preceded by a second read that must find the policy as it was; read back afterwards.
  Status allowRead(Mutation& mutation, std::string_view distributionID);
  // The same, handing back the policy in place at the end (as read, or as read back after the write).
  Status ensureReadGrant(Mutation& mutation, std::string_view distributionID,
                         std::optional<json::Value>& current);
  // The policy carries the four managed statements for the distribution exactly, and no other allow.
  Status assertManaged(const Context& ctx, const SiteTarget& site, std::string_view distributionID);

 private:
  Status assertSafeWith(const Context& ctx, const SiteTarget& site,
                        const std::optional<aws::cloudfront::DistributionSummary>* proven,
                        Result<std::optional<json::Value>> policy);

  SiteContext& site_;
  Distribution& distribution_;
};

}  // namespace vorlis::site
