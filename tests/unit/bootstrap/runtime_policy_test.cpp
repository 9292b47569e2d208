/*
 * Checks the inline IAM policy rendered for a site's runtime user and the canonical form used to
 * compare policies. The helpers build one valid set of resources, and the tests change single
 * parts of it to see what is added, refused or left alone. One test pins the whole document byte
 * for byte, and others hold its size to the inline quota. The canonical tests cover key order,
 * number text and malformed input.
 */
#include "bootstrap/runtime_policy.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/crypto.hpp"
#include "core/json.hpp"

namespace vorlis::bootstrap {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kAccount = "123456789012";
constexpr std::string_view kBucket = "vorlis-123456789012-0123456789ab";
constexpr std::string_view kCert = "arn:aws:acm:us-east-1:123456789012:certificate/1111-2222";

// The name carries the first 16 hex digits of the domain's SHA-256, so its length is the same for
// any domain. A different domain or account gives an ARN that the policy for example.com must
// refuse.
std::string functionARN(std::string_view domain, std::string_view account = kAccount) {
  return fmt::format("arn:aws:cloudfront::{}:function/vorlis-route-{}-0123456789abcdef", account,
                     crypto::sha256Hex(domain).substr(0, 16));
}

// A complete, valid site without a routing function. Tests take a fresh copy and edit it, so one
// case does not affect the next.
RuntimeResources site() {
  return {.AccountID = std::string(kAccount),
          .DistributionID = "E2DIST",
          .CertificateARN = std::string(kCert),
          .OACID = "E3OAC",
          .FunctionARN = ""};
}

// The partition and administrator account are fixed here. An account mismatch is therefore
// produced by changing the AccountID inside the resources.
Result<std::string> render(const RuntimeResources& r, std::string_view bucket = kBucket,
                           std::string_view logBucket = "",
                           const std::vector<std::string>& domains = {"example.com"}) {
  return RuntimeSitePolicy("aws", kAccount, bucket, logBucket, domains, r);
}

// The statement-5 `Action` and `Resource` lists.
json::Value statement5(const std::string& policy) {
  // Index 4 is the fifth statement. It is returned by value because the parsed document is local
  // to this function.
  auto doc = json::parse(policy);
  EXPECT_TRUE(doc.has_value());
  return doc->find("Statement")->asArray().at(4);
}

// Compares the text itself, so the order of statements, actions and resources counts as well as
// the content. A deliberate change to the policy has to be made here too.
TEST(RuntimeSitePolicy, RendersTheExactDocument) {
  auto policy = render(site());
  ASSERT_TRUE(policy.has_value()) << policy.error().message();
  const std::string b = "arn:aws:s3:::vorlis-123456789012-0123456789ab";
  // Goes into the two statements that allow access to the bucket. It ties them to buckets owned by
  // this account, since an S3 ARN carries no account ID.
  const std::string cond = R"("Condition":{"StringEquals":{"s3:ResourceAccount":"123456789012"}})";
  // The first statement allows writing and deleting objects in the whole bucket. The third takes
  // that back for the ownership and lifecycle records, because in IAM an explicit Deny wins over
  // any Allow.
  const std::string expected =
      R"({"Version":"2012-10-17","Statement":[)"
      R"({"Effect":"Allow","Action":["s3:ListBucket","s3:ListBucketVersions","s3:GetBucketPolicy",)"
      R"("s3:GetBucketPublicAccessBlock","s3:GetBucketOwnershipControls","s3:GetBucketTagging",)"
      R"("s3:GetBucketVersioning","s3:GetObject","s3:GetObjectVersion","s3:PutObject","s3:DeleteObject"],)"
      R"("Resource":[")" +
      b + R"(",")" + b + R"(/*"],)" + cond +
      "},"
      R"({"Effect":"Allow","Action":"s3:DeleteObjectVersion",)"
      R"("Resource":[")" +
      b + R"(/_vorlis/releases/*",")" + b + R"(/_vorlis/locks/release-mutation.json"],)" + cond +
      "},"
      R"({"Effect":"Deny","Action":["s3:PutObject","s3:DeleteObject","s3:DeleteObjectVersion"],)"
      R"("Resource":[")" +
      b + R"(/_vorlis/ownership.json",")" + b +
      R"(/_vorlis/lifecycle.json"]},)"
      R"({"Effect":"Allow","Action":["sts:GetCallerIdentity","acm:ListCertificates",)"
      R"("cloudfront:ListDistributions","cloudfront:ListOriginAccessControls",)"
      R"("cloudwatch:GetMetricStatistics"],"Resource":"*"},)"
      R"({"Effect":"Allow","Action":["acm:DescribeCertificate","acm:ListTagsForCertificate",)"
      R"("cloudfront:Get*","cloudfront:UpdateDistribution","cloudfront:*Invalidation*",)"
      R"("cloudfront:ListTagsForResource"],)"
      R"("Resource":["arn:aws:acm:us-east-1:123456789012:certificate/1111-2222",)"
      R"("arn:aws:cloudfront::123456789012:origin-access-control/E3OAC",)"
      R"("arn:aws:cloudfront::123456789012:distribution/E2DIST"]}]})";
  EXPECT_EQ(*policy, expected);
}

// The function's entries are appended after the existing ones: three actions at positions 6 to 8
// and one resource at position 3. Without a function these rights are not granted at all.
TEST(RuntimeSitePolicy, RoutingFunctionAddsItsActionsAndResource) {
  auto without = render(site());
  RuntimeResources withFn = site();
  withFn.FunctionARN = functionARN("example.com");
  auto with = render(withFn);
  ASSERT_TRUE(without.has_value() && with.has_value());

  json::Value plain = statement5(*without);
  EXPECT_EQ(plain.find("Action")->asArray().size(), 6u);
  EXPECT_EQ(plain.find("Resource")->asArray().size(), 3u);

  json::Value routed = statement5(*with);
  const auto& actions = routed.find("Action")->asArray();
  const auto& resources = routed.find("Resource")->asArray();
  // The sizes are asserted, not just expected, because the indexing below would run past the end
  // of a shorter list.
  ASSERT_EQ(actions.size(), 9u);
  ASSERT_EQ(resources.size(), 4u);
  EXPECT_EQ(actions[6].asString(), "cloudfront:DescribeFunction");
  EXPECT_EQ(actions[7].asString(), "cloudfront:UpdateFunction");
  EXPECT_EQ(actions[8].asString(), "cloudfront:PublishFunction");
  EXPECT_EQ(resources[3].asString(), withFn.FunctionARN);
}

// With this bucket name the internal keys are under _plovik instead of _vorlis. Both the Deny and
// the release permissions must follow, or the policy would protect and open keys that are not in
// use.
TEST(RuntimeSitePolicy, CustomBucketProtectsTheLegacyKeys) {
  auto policy = render(site(), "my-site-bucket");
  ASSERT_TRUE(policy.has_value());
  EXPECT_THAT(*policy, HasSubstr(R"("arn:aws:s3:::my-site-bucket/_plovik/ownership.json")"));
  EXPECT_THAT(*policy, HasSubstr(R"("arn:aws:s3:::my-site-bucket/_plovik/lifecycle.json")"));
  EXPECT_THAT(*policy, HasSubstr(R"("arn:aws:s3:::my-site-bucket/_plovik/releases/*")"));
  EXPECT_THAT(*policy, HasSubstr(R"("arn:aws:s3:::my-site-bucket/_plovik/locks/release-mutation.json")"));
  EXPECT_THAT(*policy, Not(HasSubstr("_vorlis")));
}

TEST(RuntimeSitePolicy, RejectsInvalidInputsBeforeRendering) {
  struct Case {
    const char* name;
    void (*edit)(RuntimeResources&);
    std::string_view logBucket;
    const char* message;
  } cases[] = {
      {"no distribution", [](RuntimeResources& r) { r.DistributionID.clear(); }, "",
       "CloudFront distribution ID is required"},
      {"wildcard distribution", [](RuntimeResources& r) { r.DistributionID = "E2*"; }, "",
       "valid exact CloudFront distribution ID is required"},
      {"distribution with colon", [](RuntimeResources& r) { r.DistributionID = "E2:x"; }, "",
       "valid exact CloudFront distribution ID is required"},
      {"other resource account", [](RuntimeResources& r) { r.AccountID = "210987654321"; }, "",
       "runtime resource account does not match the administrator account"},
      {"no certificate", [](RuntimeResources& r) { r.CertificateARN.clear(); }, "",
       "ACM certificate ARN is required"},
      {"certificate in us-west-2",
       [](RuntimeResources& r) { r.CertificateARN = "arn:aws:acm:us-west-2:123456789012:certificate/1111"; },
       "", "ACM certificate ARN is not in the expected partition, account, and us-east-1 region"},
      {"certificate of another account",
       [](RuntimeResources& r) { r.CertificateARN = "arn:aws:acm:us-east-1:210987654321:certificate/1111"; },
       "", "ACM certificate ARN is not in the expected partition, account, and us-east-1 region"},
      {"certificate wildcard",
       [](RuntimeResources& r) { r.CertificateARN = "arn:aws:acm:us-east-1:123456789012:certificate/*"; }, "",
       "valid exact ACM certificate ARN is required"},
      {"certificate ending in /*",
       [](RuntimeResources& r) {
         // The part before the last slash would be a valid certificate ARN on its own, so a check
         // of the beginning alone would let this value through.
         r.CertificateARN = "arn:aws:acm:us-east-1:123456789012:certificate/1111/*";
       },
       "", "valid exact ACM certificate ARN is required"},
      {"certificate without id",
       [](RuntimeResources& r) { r.CertificateARN = "arn:aws:acm:us-east-1:123456789012:certificate/"; }, "",
       "valid exact ACM certificate ARN is required"},
      {"no origin access control", [](RuntimeResources& r) { r.OACID.clear(); }, "",
       "valid CloudFront origin access control ID is required"},
      {"origin access control with space", [](RuntimeResources& r) { r.OACID = "E3 OAC"; }, "",
       "valid CloudFront origin access control ID is required"},
      {"log bucket", [](RuntimeResources&) {}, "logs",
       "the dedicated runtime user does not support legacy CloudFront log_bucket because it requires "
       "unrestricted s3:PutBucketAcl; disable log_bucket or run with administrator credentials"},
      {"log bucket with a routing function",
       [](RuntimeResources& r) { r.FunctionARN = functionARN("example.com"); }, "logs",
       "the dedicated runtime user does not support legacy CloudFront log_bucket"},
      {"function of another site", [](RuntimeResources& r) { r.FunctionARN = functionARN("other.example"); },
       "", "CloudFront function ARN is not an exact managed routing function: "},
      {"function of another account",
       [](RuntimeResources& r) { r.FunctionARN = functionARN("example.com", "210987654321"); }, "",
       "CloudFront function ARN is not an exact managed routing function: "},
  };
  for (const Case& c : cases) {
    // Each case starts from the valid site and brings in its own fault, so the message can be
    // traced to that edit.
    RuntimeResources r = site();
    c.edit(r);
    auto policy = render(r, kBucket, c.logBucket);
    ASSERT_FALSE(policy.has_value()) << c.name;
    // Matches the beginning because some messages go on, for instance with the rejected function
    // ARN, and one row lists a shortened text.
    EXPECT_THAT(policy.error().message(), ::testing::StartsWith(c.message)) << c.name;
  }
  auto noDomain = render(site(), kBucket, "", {});
  ASSERT_FALSE(noDomain.has_value());
  EXPECT_EQ(noDomain.error().message(), "at least one site domain is required");
}

// The routing function's name is checked against example.com, the first entry, and the 50 aliases
// leave no trace in the document. A site can therefore gain aliases without reaching the size
// quota or needing a new policy.
TEST(RuntimeSitePolicy, AliasesNeverChangeTheDocument) {
  RuntimeResources one = site();
  one.FunctionARN = functionARN("example.com");
  std::vector<std::string> many{"example.com"};
  for (int i = 0; i < 50; ++i)
    many.push_back(fmt::format("alias-{}.example.com", i));
  auto a = render(one);
  auto b = render(one, kBucket, "", many);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(*a, *b);
}

TEST(RuntimeSitePolicy, AcceptsExactlyTheInlineQuota) {
  // The distribution id appears once in the document, so each extra character adds one byte.
  auto base = render(site());
  ASSERT_TRUE(base.has_value());
  // Also guards the subtraction below: the sizes are unsigned, so a larger document would wrap
  // around to a huge count of X characters.
  ASSERT_LT(base->size(), kMaxInlineUserPolicyBytes);
  RuntimeResources r = site();
  // Fills the document to exactly 2048 bytes, which must be accepted. One more character makes
  // 2049 and must be refused, so the limit itself is still allowed.
  r.DistributionID += std::string(kMaxInlineUserPolicyBytes - base->size(), 'X');
  auto atQuota = render(r);
  ASSERT_TRUE(atQuota.has_value()) << atQuota.error().message();
  EXPECT_EQ(atQuota->size(), 2048u);

  r.DistributionID += "X";
  auto over = render(r);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(
      over.error().message(),
      "generated IAM runtime policy is 2049 characters, exceeding the 2048-character inline-user quota");
}

TEST(RuntimeSitePolicy, TheLongestSiteStaysWithinTheInlineQuota) {
  // S3's longest bucket names (in either namespace), CloudFront's 14-character ids, an ACM UUID and a
  // routing function: nothing else in the document grows.
  RuntimeResources r = site();
  r.DistributionID = "E" + std::string(13, 'X');
  r.OACID = "E" + std::string(13, 'Y');
  // Keeps the ARN up to and including its last slash and replaces the short test ID with a UUID of
  // 36 characters.
  r.CertificateARN =
      std::string(kCert.substr(0, kCert.rfind('/') + 1)) + "12345678-1234-1234-1234-123456789012";
  r.FunctionARN = functionARN("example.com");
  // Both names have 63 characters. The internal prefixes _vorlis and _plovik are equally long too,
  // so the two documents come out at the same size.
  for (const std::string& bucket : {"vorlis-" + std::string(56, 'b'), std::string(63, 'c')}) {
    auto policy = render(r, bucket);
    ASSERT_TRUE(policy.has_value()) << policy.error().message();
    EXPECT_EQ(policy->size(), 2002u);  // 46 bytes to spare
  }
}

TEST(RuntimeSitePolicy, SitePolicyIDIsTheSiteID) {
  // These are the same 16 digits that functionARN puts into the routing function's name, so policy
  // and function can be matched to one site.
  EXPECT_EQ(sitePolicyID("example.com"), crypto::sha256Hex("example.com").substr(0, 16));
}

// Canonical form sorts the object keys and removes the spacing between tokens, so the two inputs
// end up as the same text.
TEST(CanonicalPolicyDocument, ReorderedDocumentsAreEqualAndNumbersKeepTheirText) {
  auto a = canonicalPolicyDocument(
      R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","N":1.50,"A":"x"}]})");
  auto b = canonicalPolicyDocument(
      "\n { \"Statement\" : [ { \"A\" : \"x\", \"N\" : 1.50, \"Effect\" : \"Allow\" } ] "
      ",\t\"Version\":\"2012-10-17\" } \n");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, R"({"Statement":[{"A":"x","Effect":"Allow","N":1.50}],"Version":"2012-10-17"})");

  auto rendered = render(site());
  ASSERT_TRUE(rendered.has_value());
  auto canonical = canonicalPolicyDocument(*rendered);
  ASSERT_TRUE(canonical.has_value());
  EXPECT_NE(*canonical, *rendered);  // keys sorted: "Action" now precedes "Effect"
  // Canonicalizing twice changes nothing, so a stored canonical document can be compared with a
  // fresh one.
  EXPECT_EQ(canonicalPolicyDocument(*canonical).value(), *canonical);

  // 1.5 and 1.50 are the same number, but their text is kept and the documents count as different.
  // Such a pair is reported as a change instead of being treated as equal.
  auto differs = canonicalPolicyDocument(R"({"Version":"2012-10-17","Statement":[{"N":1.5}]})");
  auto differsToo = canonicalPolicyDocument(R"({"Version":"2012-10-17","Statement":[{"N":1.50}]})");
  ASSERT_TRUE(differs.has_value() && differsToo.has_value());
  EXPECT_NE(*differs, *differsToo);
}

// The first document is complete and valid by itself. It is still refused, because otherwise the
// second one would be dropped silently and the comparison would cover only part of the input.
TEST(CanonicalPolicyDocument, RefusesTrailingValuesAndSyntaxErrors) {
  auto trailing = canonicalPolicyDocument(R"({"Version":"2012-10-17"} {"Version":"2012-10-17"})");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().message(), "policy contains trailing JSON");

  auto broken = canonicalPolicyDocument(R"({"Version":)");
  ASSERT_FALSE(broken.has_value());
  // Checks the kind of error and not its wording, so callers can tell a syntax error from other
  // failures.
  EXPECT_TRUE(is(broken.error(), json::ErrSyntax));
}

}  // namespace
}  // namespace vorlis::bootstrap
