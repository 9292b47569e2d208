/*
 * Turns the resources found for one site into the text of an IAM policy, and puts policy texts
 * into a form that can be compared. RuntimeSitePolicy checks its inputs first, then builds the
 * JSON tree, encodes it and measures the result, so a bad id never reaches a document and an
 * oversized document never reaches the caller. The checks matter because ids are pasted straight
 * into ARNs, where a wildcard or an extra separator would widen the grant. The functions share no
 * mutable state.
 */
#include "bootstrap/runtime_policy.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/json.hpp"
#include "core/json_value.hpp"
#include "naming/naming.hpp"
#include "naming/site_names.hpp"

namespace vorlis::bootstrap {
namespace {

// Characters that would turn an id or ARN suffix into a pattern or another resource path.
constexpr std::string_view kInexactChars = "/*? \t\r\n";

bool hasAny(std::string_view text, std::string_view chars) {
  return text.find_first_of(chars) != std::string_view::npos;
}

// The colon is refused on top of the shared characters because it separates ARN fields. An id such
// as "E1*" fails too, since IAM would read it as a pattern matching every id that starts with E1.
bool isExactID(std::string_view id) {
  return !id.empty() && !hasAny(id, kInexactChars) && id.find(':') == std::string_view::npos;
}

// The fixed prefix ties the certificate to one partition and account, and to us-east-1, where
// CloudFront requires its certificates. For partition "aws" and account 123456789012,
// "arn:aws:acm:us-east-1:123456789012:certificate/ab-12" leaves "ab-12" and passes, while a suffix
// of "*" or "ab/12" fails.
Status validateCertificateARN(std::string_view partition, std::string_view account, std::string_view arn) {
  if (arn.empty()) return fail("ACM certificate ARN is required");
  const std::string prefix = fmt::format("arn:{}:acm:us-east-1:{}:certificate/", partition, account);
  if (!arn.starts_with(prefix)) {
    return fail("ACM certificate ARN is not in the expected partition, account, and us-east-1 region");
  }
  const std::string_view rest = arn.substr(prefix.size());
  if (rest.empty() || hasAny(rest, kInexactChars)) return fail("valid exact ACM certificate ARN is required");
  return {};
}

// Checks run in order and the first failure is returned. An empty AccountID is accepted as
// unknown, but a filled one must equal the administrator's account.
Status validateInputs(std::string_view partition, std::string_view account, std::string_view logBucket,
                      const std::vector<std::string>& domains, const RuntimeResources& r) {
  if (domains.empty()) return fail("at least one site domain is required");
  if (r.DistributionID.empty()) return fail("CloudFront distribution ID is required");
  if (!isExactID(r.DistributionID)) return fail("valid exact CloudFront distribution ID is required");
  if (!r.AccountID.empty() && r.AccountID != account) {
    return fail("runtime resource account does not match the administrator account");
  }
  VORLIS_TRY(validateCertificateARN(partition, account, r.CertificateARN));
  if (!isExactID(r.OACID)) return fail("valid CloudFront origin access control ID is required");
  if (!logBucket.empty()) {
    return fail(
        "the dedicated runtime user does not support legacy CloudFront log_bucket because it requires "
        "unrestricted s3:PutBucketAcl; disable log_bucket or run with administrator credentials");
  }
  // A site without a routing function is valid. When there is one, its ARN is checked against the
  // first domain, which is why the domain list must not be empty.
  if (!r.FunctionARN.empty()) {
    if (auto valid =
            naming::ValidateManagedRoutingFunctionARN(partition, account, domains.front(), r.FunctionARN);
        !valid) {
      return fail("CloudFront function ARN is not an exact managed routing function: {}", valid.error());
    }
  }
  return {};
}

json::Value text(std::string_view s) {
  return json::Value::string(std::string(s));
}

// One entry is written as a string, several as a list.
json::Value oneOrList(std::vector<std::string> items) {
  if (items.size() == 1) return text(items.front());
  json::Value::Array list;
  list.reserve(items.size());
  for (std::string& item : items)
    list.push_back(json::Value::string(std::move(item)));
  return json::Value::array(std::move(list));
}

// A null condition, the default, leaves out the Condition member altogether instead of writing an
// empty one.
json::Value statement(std::string_view effect, std::vector<std::string> actions,
                      std::vector<std::string> resources, json::Value condition = {}) {
  json::Value::Object members{
      {"Effect", text(effect)},
      {"Action", oneOrList(std::move(actions))},
      {"Resource", oneOrList(std::move(resources))},
  };
  if (!condition.isNull()) members.push_back({"Condition", std::move(condition)});
  return json::Value::object(std::move(members));
}

// The object keys come from the namespace the bucket belongs to, so releases, lock and markers are
// named as that bucket lays them out.
json::Value policyDocument(std::string_view partition, std::string_view account, std::string_view bucket,
                           const RuntimeResources& r) {
  const naming::Namespace& ns = naming::ForBucket(bucket);
  const std::string bucketARN = fmt::format("arn:{}:s3:::{}", partition, bucket);
  const std::string distributionARN =
      fmt::format("arn:{}:cloudfront::{}:distribution/{}", partition, account, r.DistributionID);
  const std::string oacARN =
      fmt::format("arn:{}:cloudfront::{}:origin-access-control/{}", partition, account, r.OACID);
  const auto objectARN = [&](std::string_view key) { return fmt::format("{}/{}", bucketARN, key); };
  const auto accountCondition = [&] {
    return json::Value::object(
        {{"StringEquals", json::Value::object({{"s3:ResourceAccount", text(account)}})}});
  };

  std::vector<std::string> siteActions{"acm:DescribeCertificate",   "acm:ListTagsForCertificate",
                                       "cloudfront:Get*",           "cloudfront:UpdateDistribution",
                                       "cloudfront:*Invalidation*", "cloudfront:ListTagsForResource"};
  std::vector<std::string> siteResources{r.CertificateARN, oacARN, distributionARN};
  // Function rights are added only when a function exists: without one the statement has six
  // actions on three resources, with one it has nine on four. Listing every action against every
  // resource adds no rights across services, because an ACM action has no effect on a CloudFront
  // ARN.
  if (!r.FunctionARN.empty()) {
    siteActions.insert(siteActions.end(), {"cloudfront:DescribeFunction", "cloudfront:UpdateFunction",
                                           "cloudfront:PublishFunction"});
    siteResources.push_back(r.FunctionARN);
  }

  json::Value::Array statements;
  statements.push_back(statement(
      "Allow",
      {"s3:ListBucket", "s3:ListBucketVersions", "s3:GetBucketPolicy", "s3:GetBucketPublicAccessBlock",
       "s3:GetBucketOwnershipControls", "s3:GetBucketTagging", "s3:GetBucketVersioning", "s3:GetObject",
       "s3:GetObjectVersion", "s3:PutObject", "s3:DeleteObject"},
      {bucketARN, bucketARN + "/*"}, accountCondition()));
  // Permanent removal of object versions is limited to releases and the mutation lock. Elsewhere
  // in a versioned bucket, the plain s3:DeleteObject granted above only adds a delete marker and
  // keeps the earlier versions.
  statements.push_back(statement("Allow", {"s3:DeleteObjectVersion"},
                                 {objectARN(ns.ReleasesRoot() + "/*"), objectARN(ns.MutationLockKey())},
                                 accountCondition()));
  // An explicit Deny wins over any Allow in IAM, so these two keys stay protected although the
  // first statement allows writes to the whole bucket. It carries no condition, so it applies
  // whatever the request context holds.
  statements.push_back(statement("Deny", {"s3:PutObject", "s3:DeleteObject", "s3:DeleteObjectVersion"},
                                 {objectARN(ns.OwnershipKey()), objectARN(ns.LifecycleKey())}));
  // These calls cannot be narrowed to a single resource in IAM, so they need "*" and get a
  // statement of their own. Merging them with the site statement would open its update rights to
  // every resource.
  statements.push_back(
      statement("Allow",
                {"sts:GetCallerIdentity", "acm:ListCertificates", "cloudfront:ListDistributions",
                 "cloudfront:ListOriginAccessControls", "cloudwatch:GetMetricStatistics"},
                {"*"}));
  statements.push_back(statement("Allow", std::move(siteActions), std::move(siteResources)));
  return json::Value::object(
      {{"Version", text("2012-10-17")}, {"Statement", json::Value::array(std::move(statements))}});
}

}  // namespace

Result<std::string> RuntimeSitePolicy(std::string_view partition, std::string_view account,
                                      std::string_view bucket, std::string_view logBucket,
                                      const std::vector<std::string>& domains,
                                      const RuntimeResources& resources) {
  VORLIS_TRY(validateInputs(partition, account, logBucket, domains, resources));
  auto encoded = json::encode(policyDocument(partition, account, bucket, resources));
  if (!encoded) return failWrapped("encode IAM runtime policy", encoded);
  // The limit is inclusive: 2048 bytes pass and 2049 fail. Failing here reports the size before
  // IAM is asked to store the document.
  if (encoded->size() > kMaxInlineUserPolicyBytes) {
    return fail(
        "generated IAM runtime policy is {} characters, exceeding the 2048-character inline-user quota",
        encoded->size());
  }
  return encoded;
}

std::string sitePolicyID(std::string_view domain) {
  return naming::siteID(domain);
}

// Parsing stops at the end of the first value, and the text from decoded.end on is then checked
// separately. So {"b":1,"a":2} becomes {"a":2,"b":1}, while {} {} is refused instead of being
// compared by its first half.
Result<std::string> canonicalPolicyDocument(std::string_view text) {
  VORLIS_ASSIGN(json::Prefix decoded, json::parsePrefix(text));
  if (auto rest = json::checkTrailing(text, decoded.end); !rest) return fail("policy contains trailing JSON");
  return json::encodeSorted(decoded.value);
}

}  // namespace vorlis::bootstrap
