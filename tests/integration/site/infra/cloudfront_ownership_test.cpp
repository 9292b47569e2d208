// The ownership proofs of CloudFront distributions and functions against the emulator: the
// resource's own claims, then its tags, read afresh on every check.

#include "site/infra/cloudfront_ownership.hpp"

#include <gtest/gtest.h>

#include "naming/naming.hpp"
#include "naming/site_names.hpp"
#include "support/cloudfront_site.hpp"

namespace vorlis::site {
namespace {

// Creates CloudFront distributions and functions in the emulator, asks the site's ownership checks
// to accept or refuse them, and compares the refusals with expected messages. Distributions mostly
// go through proveDistribution, which fetches current state again on each call, so a test can
// change tags or the expected bucket between two proofs of one distribution. Functions are
// described first and the summary is handed to the check, which lets a test alter or omit it.
// Request counters show whether tags were read, so they are reset after setup and before the
// proofs being counted.
class CloudFrontOwnership : public testing::CloudFrontSiteTest {
 protected:
  // The summary as a listing shows it and the configuration as GetDistributionConfig answers it.
  Status proveDistribution(const aws::cloudfront::Distribution& d, const std::string& bucket) {
    // The listing and the configuration are fetched separately because the check takes both. It
    // receives pointers into these local results, which live until the call returns.
    auto listed = cf().ListAllDistributions(ctx());
    EXPECT_TRUE(listed);
    auto config = cf().GetDistributionConfig(ctx(), {.Id = d.Id});
    EXPECT_TRUE(config && config->DistributionConfig);
    for (const auto& summary : *listed) {
      if (summary.Id == d.Id)
        return m_->infra.distribution.assertOwned(ctx(), siteWithBucket(bucket), &summary,
                                                  &*config->DistributionConfig);
    }
    // The returned status does not matter here: ADD_FAILURE has already failed the test, so a
    // missing distribution cannot pass as a proof.
    ADD_FAILURE() << "distribution " << d.Id << " is not listed";
    return {};
  }
};

TEST_F(CloudFrontOwnership, TheSitesDistributionIsProvedWithTagsReadAfreshEachTime) {
  auto d = testing::createDistribution(
      ctx(), cf(), testing::siteDistributionConfig(config(), bucket_, "ref-1", {}), siteTags());
  ASSERT_FALSE(d.Id.empty());
  resetCounters();
  Status proved = proveDistribution(d, bucket_);
  EXPECT_TRUE(proved) << proved.error().message();
  auto read = cf().GetDistribution(ctx(), {.Id = d.Id});
  ASSERT_TRUE(read);
  EXPECT_TRUE(m_->infra.distribution.assertOwned(ctx(), target(), read->Distribution));
  // One tag read comes from proveDistribution and one from the overload that takes a full
  // distribution, so 1 + 1 = 2. A cached answer would leave the count at 1.
  EXPECT_EQ(requests("ListTagsForResource"), 2u);

  const std::string tagRefusal =
      "refusing to adopt or mutate CloudFront distribution " + d.Id +
      ": required ManagedBy=vorlis or plovik, Domain=example.com, and SiteId tags do not match";
  struct Case {
    const char* what;
    aws::cloudfront::Tags tags;
  };
  // The second case carries the SiteId derived from example.com and is still refused, so a
  // matching SiteId does not make up for Domain being Example.com instead of example.com.
  const Case cases[] = {
      {"SiteId of another domain", {{{"SiteId", naming::siteID("example.org")}}}},
      {"Domain in other letter case",
       {{{"SiteId", naming::siteID("example.com")}, {"Domain", "Example.com"}}}},
  };
  for (const Case& tc : cases) {
    retag(d.ARN, tc.tags);
    proved = proveDistribution(d, bucket_);
    ASSERT_FALSE(proved) << tc.what;
    EXPECT_EQ(proved.error().message(), tagRefusal) << tc.what;
    // Matching tags go back before the next case, so one case's mismatch cannot cause the next
    // refusal.
    retag(d.ARN, siteTags());
  }
  // The same distribution is accepted again once its tags match, so an earlier refusal is not
  // remembered.
  EXPECT_TRUE(proveDistribution(d, bucket_));
}

TEST_F(CloudFrontOwnership, ADistributionOfTheEarlierGenerationIsAccepted) {
  const std::string legacyBucket = naming::legacyBucketName(awsemu::defaults::kAccountId, config().Domain);
  auto c = testing::siteDistributionConfig(config(), legacyBucket, "ref-legacy", {});
  c.setComment("Managed by plovik for example.com");
  auto d = testing::createDistribution(ctx(), cf(), c, siteTags("plovik"));
  ASSERT_FALSE(d.Id.empty());
  Status proved = proveDistribution(d, legacyBucket);
  EXPECT_TRUE(proved) << proved.error().message();

  // The structure is checked before any tag is read.
  resetCounters();
  // Only the expected bucket differs from the accepted proof above. The origin still points at the
  // legacy bucket, so the refusal comes with zero tag requests.
  proved = proveDistribution(d, bucket_);
  ASSERT_FALSE(proved);
  EXPECT_NE(proved.error().message().find("expected private S3 origin"), std::string::npos);
  EXPECT_EQ(requests("ListTagsForResource"), 0u);
}

TEST_F(CloudFrontOwnership, UnreadableTagsAndMissingARNsAreFailuresNotProofs) {
  auto d = testing::createDistribution(
      ctx(), cf(), testing::siteDistributionConfig(config(), bucket_, "ref-2", {}), siteTags());
  // The tags themselves match; the 403 on reading them must surface as a read error, not as a tag
  // mismatch.
  fault(testing::failing("ListTagsForResource", 403, "AccessDenied"));
  Status proved = proveDistribution(d, bucket_);
  ASSERT_FALSE(proved);
  EXPECT_TRUE(
      proved.error().message().starts_with("read ownership tags for CloudFront distribution " + d.Id + ": "))
      << proved.error().message();

  // The label passed in is repeated in the message, since an empty ARN cannot identify the
  // resource.
  Status empty = m_->infra.cloudfrontOwnership.assertTagged(ctx(), "", "CloudFront Function f");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(),
            "refusing to adopt CloudFront Function f because AWS returned no resource ARN");
}

TEST_F(CloudFrontOwnership, ARoutingFunctionNeedsTheCommentMetadataAndTags) {
  testing::createPublishedFunction(ctx(), cf(), "site-fn", comment(), siteTags());
  testing::createPublishedFunction(ctx(), cf(), "foreign-comment", "made by hand", siteTags());
  // This function has the right comment but no tags, the reverse of foreign-comment, so each of
  // the two fails a different check.
  testing::createPublishedFunction(ctx(), cf(), "untagged", comment(), {});

  auto describe = [&](std::string name) {
    auto d = cf().DescribeFunction(ctx(), {.Name = name, .Stage = "DEVELOPMENT"});
    EXPECT_TRUE(d);
    return d ? d->FunctionSummary : std::nullopt;
  };
  Status owned = m_->infra.routingFunction.assertOwned(ctx(), describe("site-fn"), "site-fn");
  EXPECT_TRUE(owned) << owned.error().message();

  struct Case {
    std::string name;
    std::optional<aws::cloudfront::FunctionSummary> description;
    std::string error;
  };
  // The comment in this copy still matches; clearing the metadata alone must be enough for a
  // refusal.
  auto noMetadata = describe("site-fn");
  noMetadata->FunctionMetadata = {};
  const Case cases[] = {
      {"foreign-comment", describe("foreign-comment"),
       "refusing to reuse or delete CloudFront Function foreign-comment: management metadata does not match"},
      {"site-fn", noMetadata,
       "refusing to reuse or delete CloudFront Function site-fn: management metadata does not match"},
      {"gone", std::nullopt,
       "refusing to reuse or delete CloudFront Function gone: management metadata does not match"},
      {"untagged", describe("untagged"),
       "refusing to adopt or mutate CloudFront Function untagged: required ManagedBy=vorlis or plovik, "
       "Domain=example.com, and SiteId tags do not match"},
  };
  for (const Case& tc : cases) {
    // The name is passed separately so that the refusal can still say "gone" when there is no
    // description.
    Status refused = m_->infra.routingFunction.assertOwned(ctx(), tc.description, tc.name);
    ASSERT_FALSE(refused) << tc.name;
    EXPECT_EQ(refused.error().message(), tc.error);
  }
}

}  // namespace
}  // namespace vorlis::site
