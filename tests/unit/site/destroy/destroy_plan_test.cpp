// The destroy plan's rows and the pure checks the preflight and the execution share: certificate uses
// elsewhere, the routing function a distribution runs, and the bucket policy of a kept bucket.

#include "site/destroy/destroy_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "site/destroy/retained_policy.hpp"
#include "site/infra/bucket_policy.hpp"
#include "site/infra/policy_document.hpp"
#include "support/proven_site.hpp"

namespace vorlis::site {
namespace {

constexpr const char* kBucket = "vorlis-123456789012-a379a6f6eeaf";
constexpr const char* kAccount = "123456789012";
constexpr const char* kCert = "arn:aws:acm:us-east-1:123456789012:certificate/site";
// A certificate in the same account that the preflight of the site does not list as owned.
constexpr const char* kOtherCert = "arn:aws:acm:us-east-1:123456789012:certificate/foreign";
const std::string kDistributionARN = "arn:aws:cloudfront::123456789012:distribution/E1SITE";
const SiteTarget kSite = testing::siteTarget(kAccount, kBucket);
// Closes each expected plan below, even the one for a site of which nothing exists.
const PlanAction kLastRow{"retain", "Namecheap DNS and IAM user",
                          "remove separately after confirming the site is no longer needed"};

// A preflight that found every part of the site. The cases copy it and change only the fields they
// are about; `certificateExternalUses` and `policyDistributionID` are left at their defaults.
destroyPreflight fullSite() {
  destroyPreflight p{.site = kSite};
  p.bucketExists = true;
  p.distribution = aws::cloudfront::DistributionSummary{.Id = "E1SITE", .ARN = kDistributionARN};
  // Two owned functions, of which the second is also listed as associated elsewhere on the next
  // line. The plan has to keep that one and may delete the first.
  p.ownedRoutingFunctions = {{"vorlis-route-a-0123456789abcdef", "arn:fn/a"}, {"vorlis-route-a", "arn:fn/b"}};
  p.externallyAssociatedFunctions = {"arn:fn/b"};
  p.oacID = "OAC1";
  p.attachedCertificate = kCert;
  p.ownedCertificates = {kCert};
  return p;
}

TEST(DestroyPlan, RowsFollowThePreflight) {
  // The rows shared by the cases that start from `fullSite`. They stand in the order of the plan:
  // the distribution first, then its functions, then the access control. Certificate and bucket
  // rows differ by case and follow these.
  const std::vector<PlanAction> site = {
      {"delete", "CloudFront E1SITE", "disable, wait, then delete"},
      {"delete-if-unassociated", "CloudFront Function vorlis-route-a-0123456789abcdef",
       "association safety is rechecked at execution"},
      {"retain", "CloudFront Function vorlis-route-a", "associated with another CloudFront distribution"},
      {"delete", "CloudFront OAC OAC1", "ownership preflight passed"},
  };
  // Puts a case's own rows between the shared ones and the closing row. It works on a copy of
  // `site`, so no case alters the list of another.
  auto rows = [&](std::vector<PlanAction> tail) {
    std::vector<PlanAction> all = site;
    all.insert(all.end(), tail.begin(), tail.end());
    all.push_back(kLastRow);
    return all;
  };

  // The certificate is still owned by the site, but two outside users turn its deletion into a
  // retain row that names both, joined by a comma.
  destroyPreflight shared = fullSite();
  shared.certificateExternalUses[kCert] = {"arn:aws:cloudfront::123456789012:distribution/E2", "arn:x"};
  // The attached certificate is not among the owned ones. The owned list is emptied too, so the
  // plan has a single certificate row, the one that keeps the foreign certificate.
  destroyPreflight foreignCertificate = fullSite();
  foreignCertificate.attachedCertificate = kOtherCert;
  foreignCertificate.ownedCertificates = {};
  destroyPreflight retained = fullSite();
  // Names the distribution whose read grant the kept bucket's policy still holds; the expected
  // plan then has an update row for the policy ahead of the bucket's retain row.
  retained.policyDistributionID = "E1SITE";

  // `retainBucket` decides the bucket row: without it the bucket goes with all its versions, with
  // it the bucket and its content stay.
  const struct {
    const char* name;
    bool retainBucket;
    destroyPreflight preflight;
    std::vector<PlanAction> want;
  } cases[] = {
      {"nothing exists", false, destroyPreflight{.site = kSite}, {kLastRow}},
      {"whole site", false, fullSite(),
       rows({{"delete", kCert, "exact site ownership tags passed preflight"},
             {"delete", std::string("s3://") + kBucket, "all versions and bucket"}})},
      {"certificate used elsewhere", false, shared,
       rows({{"retain", kCert,
              "still in use outside the exact target distribution: "
              "arn:aws:cloudfront::123456789012:distribution/E2, arn:x"},
             {"delete", std::string("s3://") + kBucket, "all versions and bucket"}})},
      {"distribution certificate not the site's", false, foreignCertificate,
       rows(
           {{"retain", kOtherCert, "distribution-attached certificate ownership tags do not match this site"},
            {"delete", std::string("s3://") + kBucket, "all versions and bucket"}})},
      {"bucket retained", true, retained,
       rows({{"delete", kCert, "exact site ownership tags passed preflight"},
             {"update", std::string("s3://") + kBucket + " bucket policy",
              "remove exact CloudFront read grant for deleted distribution E1SITE"},
             {"retain", std::string("s3://") + kBucket, "bucket and all content"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(destroyPlanActions(c.retainBucket, c.preflight), c.want);
  }
}

TEST(DestroyPlan, CertificateUsesElsewhereDropTheTargetAndRefuseEmptyEntries) {
  // Four entries leave two: the spaces around the first are trimmed, which makes it a repeat of
  // the last, the target distribution is dropped, and the rest is sorted.
  const std::vector<std::string> inUse = {" arn:z ", kDistributionARN, "arn:a", "arn:z"};
  auto uses = externalCertificateUses(inUse, kDistributionARN);
  ASSERT_TRUE(uses) << uses.error().message();
  EXPECT_EQ(*uses, (std::vector<std::string>{"arn:a", "arn:z"}));

  // An entry that is blank after trimming refuses the whole list, although "arn:a" is a valid use.
  // Skipping it could make a certificate look less used than it is.
  const std::vector<std::string> blank = {"arn:a", "  "};
  auto refused = externalCertificateUses(blank, kDistributionARN);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "ACM returned an empty InUseBy resource ARN");
}

TEST(DestroyPlan, RoutingFunctionOfTheDistribution) {
  const std::string site = "arn:aws:cloudfront::123456789012:function/";
  // An empty name is a success and means that the distribution runs no function of this site. The
  // name counts only on viewer requests: the one ending in "zz" gives an empty name on a viewer
  // response but a refusal on a viewer request, where the site's prefix matches and the rest is
  // malformed.
  const struct {
    const char* name;
    std::vector<aws::cloudfront::FunctionAssociation> associations;
    std::string want;  // the name, or the start of the refusal
  } cases[] = {
      {"none", {}, ""},
      {"the site's",
       {{site + "vorlis-route-a379a6f6eeafb9a5-0123456789abcdef", "viewer-request"}},
       "vorlis-route-a379a6f6eeafb9a5-0123456789abcdef"},
      {"someone else's", {{site + "other-function", "viewer-request"}}, ""},
      {"not on viewer requests", {{site + "vorlis-route-a379a6f6eeafb9a5-zz", "viewer-response"}}, ""},
      {"malformed site name",
       {{site + "vorlis-route-a379a6f6eeafb9a5-zz", "viewer-request"}},
       "refusing malformed managed CloudFront routing function association"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    aws::cloudfront::DistributionConfig config;
    // The associations are set on the default cache behavior, which a new config does not need to
    // have yet.
    config.ensureDefaultCacheBehavior().setFunctionAssociations(c.associations);
    auto name = managedRoutingFunctionNameFromDistribution(config, kSite, "example.com");
    // The wanted text also selects the branch: one that starts with "refusing" is the beginning of
    // an error message, any other is the exact name.
    if (c.want.starts_with("refusing")) {
      ASSERT_FALSE(name);
      EXPECT_TRUE(name.error().message().starts_with(c.want)) << name.error().message();
    } else {
      ASSERT_TRUE(name) << name.error().message();
      EXPECT_EQ(*name, c.want);
    }
  }
}

// On unreadable text the test is marked as failed and goes on with a default value, so the failed
// result is never dereferenced.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// The policy must have a `Statement` member, since the result of `find` is dereferenced unchecked.
// Encoding gives a text that can be compared whatever the order of members in the source.
std::string statementsOf(const json::Value& policy) {
  auto text = encodePolicyDocument(*policy.find("Statement"));
  return text ? *text : "";
}

TEST(RetainedBucketPolicy, OnlyTheExactGrantGoesAndOnlyDenyStatementsStay) {
  // The grant is built by the same function that makes the managed statement, so it is exact by
  // construction for this site and distribution.
  auto grantText = encodePolicyDocument(cloudFrontReadPolicyStatement(kSite, "E1SITE"));
  ASSERT_TRUE(grantText);
  const std::string grant = *grantText;
  // The effect is written in lower case on purpose: it still has to count as a Deny.
  const std::string deny = R"({"Sid":"Keep","Effect":"deny","Principal":"*","Action":"s3:*","Resource":"*"})";
  const std::string otherGrant =
      R"({"Sid":"Partner","Effect":"Allow","Principal":"*","Action":"s3:GetObject"})";
  // `removed` is compared only when the edit succeeds. In the first case the grant is taken from
  // between two denies, and both stay in place. When the grant is the sole statement, its removal
  // would leave an empty list, so the edit is refused instead. A policy without a grant is a
  // success with nothing removed.
  const struct {
    const char* name;
    std::string policy;
    bool removed;
    std::string statements;  // what stays, or the refusal
  } cases[] = {
      {"grant between denies", R"({"Id":"p","Statement":[)" + deny + "," + grant + "," + deny + "]}", true,
       statementsOf(parsed(R"({"Statement":[)" + deny + "," + deny + "]}"))},
      {"nothing but the grant", R"({"Statement":)" + grant + "}", false,
       "refusing to keep an S3 bucket policy without statements: it holds nothing but the CloudFront read "
       "grant of distribution E1SITE; add a Deny statement or remove the policy, then rerun `vorlis destroy "
       "--retain-bucket`"},
      {"no grant", R"({"Statement":[)" + deny + "]}", false, ""},
      {"another allow", R"({"Statement":[)" + grant + "," + otherGrant + "]}", false,
       "refusing retained S3 bucket-policy statement \"Partner\": only Deny statements may remain"},
      {"two grants", R"({"Statement":[)" + grant + "," + grant + "]}", false,
       "retained S3 bucket policy contains multiple exact managed CloudFront grants"},
      {"statements not a list", R"({"Statement":"all"})", false,
       "retained S3 bucket policy has malformed statements"},
      {"statement not an object", R"({"Statement":[)" + deny + R"(,"x"]})", false,
       "retained S3 bucket policy has a malformed statement"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value policy = parsed(c.policy);
    auto edit = removeExactDistributionAllow(policy, kSite, "E1SITE");
    // A wanted text that starts with either word is a complete error message, and the case ends
    // here, because a failed edit has no policy to look at.
    if (c.statements.starts_with("refusing") || c.statements.starts_with("retained")) {
      ASSERT_FALSE(edit);
      EXPECT_EQ(edit.error().message(), c.statements);
      continue;
    }
    ASSERT_TRUE(edit) << edit.error().message();
    EXPECT_EQ(edit->removed, c.removed);
    if (c.removed) {
      EXPECT_EQ(statementsOf(edit->policy), c.statements);
      EXPECT_TRUE(assertRetainedBucketDenyOnly(edit->policy));
      // Members other than the statements have to survive the edit; of the cases only the first
      // has an `Id`.
      if (const json::Value* id = policy.find("Id")) {
        EXPECT_EQ(*edit->policy.find("Id"), *id);
      }
    } else {
      // With nothing removed, the policy as it was read must already pass the check for Deny
      // statements.
      EXPECT_TRUE(assertRetainedBucketDenyOnly(policy));
    }
  }
}

}  // namespace
}  // namespace vorlis::site
