// HTTPS verification of a site that the deploy published, fetched from the emulator's edge: the
// wait for a distribution still deploying and for invalidations still in progress (and its bound),
// and the verification of the retained release that the lifecycle record names, passing, and
// failing when that record changes while the checks run.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "aws/waiters.hpp"
#include "naming/site_names.hpp"
#include "site/features.hpp"
#include "support/cloudfront_site.hpp"
#include "support/deploy_fixture.hpp"
#include "support/edge_client.hpp"

namespace vorlis::site {
namespace {

using testing::Caller;
using testing::Rights;

class SiteVerifyPublished : public testing::DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    published_ = provision();
    ASSERT_FALSE(published_.DistributionID.empty());
    std::shared_ptr<testing::ScriptedResolver> dns = edgeDNS(published_.DistributionDomain);
    dns->cname = [this, cname = dns->cname](const Context& ctx, std::string_view host) {
      ++lookups_;
      return cname(ctx, host);
    };
    verifier_ = features(Caller::kAdmin, Rights::kRuntime,
                         {.resolver = dns, .https = testing::edgeProbe(site().emulator())});
    ASSERT_TRUE(verifier_);
  }

  // A change of the distribution made behind the site's back: CloudFront deploys it again.
  void changeDistribution() {
    auto& cf = verifier_->site.cloudfront();
    auto got = cf.GetDistributionConfig(ctx(), {.Id = published_.DistributionID});
    ASSERT_TRUE(got && got->DistributionConfig);
    const bool wider = got->DistributionConfig->priceClass() == "PriceClass_200";
    got->DistributionConfig->setPriceClass(wider ? "PriceClass_All" : "PriceClass_200");
    auto updated = cf.UpdateDistribution(ctx(), {.Id = published_.DistributionID,
                                                 .IfMatch = got->ETag,
                                                 .DistributionConfig = *got->DistributionConfig});
    ASSERT_TRUE(updated) << updated.error().message();
  }
  // An invalidation of everything, made behind the verifier's back; its id.
  std::string invalidate() {
    auto created = verifier_->site.cloudfront().CreateInvalidation(
        ctx(), {.DistributionId = published_.DistributionID,
                .InvalidationBatch = {.Paths = {"/*"},
                                      .CallerReference = "test-" + std::to_string(++invalidations_)}});
    EXPECT_TRUE(created && created->Invalidation) << (created ? "" : created.error().message());
    return created && created->Invalidation ? created->Invalidation->Id : std::string();
  }

  DeployResult published_;
  std::unique_ptr<SiteFeatures> verifier_;
  int lookups_ = 0;
  int invalidations_ = 0;
};

TEST_F(SiteVerifyPublished, WaitingVerificationChecksOnlyOnceTheDistributionAndInvalidationsSettled) {
  // A change that CloudFront deploys over ten minutes, and an invalidation that completes on command.
  testing::emulatorControl(site(), "cloudfront/settings",
                           {{"deploy_seconds", 600}, {"invalidation_seconds", -1}});
  changeDistribution();
  const std::string pending = invalidate();
  // The second poll of each finds it settled.
  onRequest(
      "GetDistribution", [this] { site().runtime().clock().advance(std::chrono::minutes(11)); }, "", 1);
  onRequest(
      "GetInvalidation",
      [this] {
        testing::emulatorControl(site(), "cloudfront/complete-invalidations",
                                 {{"distribution_id", published_.DistributionID}});
      },
      "", 1);
  resetCounters();
  const Time start = clock()->now();

  VerifyResult result;
  Status verified = verifier_->verifier.Verify(ctx(), /*all=*/true, /*wait=*/true, result);
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_TRUE(result.Successful());
  EXPECT_EQ(result.Checks.size(), 4u);
  EXPECT_EQ(requests("GetDistribution"), 2u);
  EXPECT_EQ(requests("GetInvalidation"), 2u);
  EXPECT_EQ(pendingFaults(), 0u);
  // Waited on the manager's clock: a minute between the deployment polls, 20 s between the others.
  EXPECT_GE(clock()->now().sub(start), std::chrono::seconds(80));
  auto invalidation = verifier_->site.cloudfront().GetInvalidation(
      ctx(), {.DistributionId = published_.DistributionID, .Id = pending});
  ASSERT_TRUE(invalidation && invalidation->Invalidation);
  EXPECT_EQ(invalidation->Invalidation->Status, "Completed");
}

TEST_F(SiteVerifyPublished, WaitingVerificationGivesUpAtTheBoundBeforeAnyCheck) {
  const struct {
    std::string name;
    nlohmann::json settings;
    bool invalidation;  // an invalidation stays in progress (else the distribution never deploys)
    std::string message;
  } cases[] = {
      {"never deployed", {{"deploy_seconds", -1}}, false, "wait for CloudFront deployment: "},
      {"invalidation never completed",
       {{"deploy_seconds", 0}, {"invalidation_seconds", -1}},
       true,
       "wait for CloudFront invalidation "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::emulatorControl(site(), "cloudfront/deploy");  // what an earlier case left in progress
    testing::emulatorControl(site(), "cloudfront/settings", c.settings);
    std::string message = c.message;
    if (c.invalidation) {
      message += invalidate() + ": ";
    } else {
      changeDistribution();
    }
    lookups_ = 0;
    const Time start = clock()->now();
    VerifyResult result;
    result.Checks.resize(1);
    Status verified = verifier_->verifier.Verify(ctx(), false, true, result);
    ASSERT_FALSE(verified);
    EXPECT_TRUE(verified.error().message().starts_with(message)) << verified.error().message();
    EXPECT_TRUE(is(verified.error(), aws::waiters::ErrWaitTimedOut));
    EXPECT_GE(clock()->now().sub(start), std::chrono::minutes(20));
    EXPECT_TRUE(result.Checks.empty());
    EXPECT_EQ(lookups_, 0);  // nothing of the site was checked
  }
}

TEST_F(SiteVerifyPublished, RetainedVerificationChecksTheRecordedReleaseWithoutTheLocalFiles) {
  recordActiveRelease(published_.Bucket, published_.ReleasePrefix);
  // The local source is gone: only the release in the bucket is checked.
  std::filesystem::remove_all(dir_);
  VerifyResult result;
  Status verified = verifier_->verifier.VerifyRetained(ctx(), /*all=*/true, /*wait=*/false, result);
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_TRUE(result.Successful());
  std::vector<std::string> checked;
  for (const VerifyCheck& check : result.Checks)
    checked.push_back(check.URL);
  EXPECT_EQ(checked,
            (std::vector<std::string>{"https://example.com/", "https://example.com/style.css",
                                      "https://www.example.com/", "https://www.example.com/style.css"}));
  EXPECT_TRUE(result.Checks[2].RedirectExpected);
}

TEST_F(SiteVerifyPublished, RetainedVerificationFailsWhenTheRecordChangesDuringTheChecks) {
  const std::string other = naming::releasePrefixFor(published_.Bucket, std::string(32, 'a'));
  const struct {
    std::string name;
    std::string rewritten;  // the active release the record names after the rewrite
  } cases[] = {
      {"rewritten unchanged", published_.ReleasePrefix},
      {"another release", other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recordActiveRelease(published_.Bucket, published_.ReleasePrefix);
    // The release manifest is read after the record: the record changes right then.
    onRequest(
        "GetObject", [&] { recordActiveRelease(published_.Bucket, c.rewritten); },
        published_.ReleasePrefix + "/.release.json");
    VerifyResult result;
    Status verified = verifier_->verifier.VerifyRetained(ctx(), false, false, result);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message(),
              "retained HTTPS verification snapshot changed concurrently: protected lifecycle release state "
              "changed during public checks");
    // The checks that ran are handed back with the error; they passed.
    EXPECT_EQ(result.Checks.size(), 4u);
    EXPECT_TRUE(result.Successful());
    EXPECT_EQ(pendingFaults(), 0u);
  }
}

}  // namespace
}  // namespace vorlis::site
