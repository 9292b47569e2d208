// The active release and activation against the emulator: the origin path read and validated, the
// switch made with the ETag that was read (and refused when the distribution changed underneath,
// before the revalidation or between it and the update), no update for the active release, the
// bounded wait for "Deployed" on the manager's clock, and the invalidation of "/*".

#include "site/releases/activate.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "aws/waiters.hpp"
#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "site/features.hpp"
#include "site/infra/cloudfront_ownership.hpp"
#include "support/cloudfront_site.hpp"
#include "support/site_content.hpp"

namespace vorlis::site {
namespace {

namespace cf = aws::cloudfront;

const std::string kID = "0123456789abcdef0123456789abcdef";

TEST(ActiveReleaseOriginPath, OnlyTheBucketRootOrAnExactReleasePrefixIsAccepted) {
  const struct {
    std::string path;
    std::string prefix;  // empty with an error: refused
    std::string error;
  } cases[] = {
      {"", "", ""},
      {"/_vorlis/releases/" + kID, "_vorlis/releases/" + kID, ""},
      {"/_plovik/releases/" + kID, "_plovik/releases/" + kID, ""},
      {"_vorlis/releases/" + kID, "", "must begin with /"},
      {"/_vorlis/releases/" + kID + "/", "", "is not an exact managed release prefix"},
      {"//_vorlis/releases/" + kID, "", "is not an exact managed release prefix"},
      {"/_vorlis/releases/0123", "", "is not an exact managed release prefix"},
      {"/_vorlis/releases", "", "is not an exact managed release prefix"},
      {"/site", "", "is not an exact managed release prefix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto prefix = validateActiveReleaseOriginPath(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(prefix) << prefix.error().message();
      EXPECT_EQ(*prefix, c.prefix);
    } else {
      ASSERT_FALSE(prefix);
      EXPECT_EQ(prefix.error().message(), "managed CloudFront origin path \"" + c.path + "\" " + c.error);
    }
  }
  EXPECT_EQ(activeReleasePrefixFromConfig(std::nullopt, BucketName("b")).error().message(),
            "CloudFront distribution has no origins");
  cf::DistributionConfig foreign;
  foreign.addOrigin("other", "other.example.net");
  EXPECT_EQ(activeReleasePrefixFromConfig(foreign, BucketName("b")).error().message(),
            "managed CloudFront origin was not found");
}

class SiteActivation : public testing::SiteContentTest {
 protected:
  void SetUp() override {
    SiteContentTest::SetUp();
    ASSERT_TRUE(m().infra.bucket.configure(ctx(), proven()));
    active_ = publish("<h1>one</h1>");
    next_ = publish("<h1>two</h1>");
    // The site's distribution, serving the first release.
    cf::DistributionConfig served = testing::siteDistributionConfig(config(), bucket(), "site-1", {});
    served.findOrigin(originID())->setOriginPath("/" + active_.Prefix);
    distribution_ = testing::createDistribution(ctx(), m().site.cloudfront(), served,
                                                cloudFrontOwnershipTags("vorlis", config().Domain));
    ASSERT_FALSE(distribution_.Id.empty());
    resetCounters();
  }

  releaseManifest publish(std::string_view index) {
    const std::vector<sitefiles::File> files = {localFile("index.html", std::string(index))};
    const std::string id = releaseID(files);
    const std::string prefix = naming::releasePrefixFor(bucket(), id);
    UploadCounts counts;
    EXPECT_TRUE(m().releases.objects.upload(mutation(), prefix, files, counts));
    EXPECT_TRUE(m().releases.manifests.write(mutation(), id, prefix, files));
    releaseManifest published;
    published.ID = id;
    published.Prefix = prefix;
    return published;
  }

  std::string originID() { return naming::ForBucket(bucket()).OriginID(bucket()); }

  activeReleaseMutationTarget target() {
    auto t = m().releases.activation.mutationTarget(ctx(), proven());
    EXPECT_TRUE(t) << t.error().message();
    return t ? *t : activeReleaseMutationTarget{};
  }
  Result<ReleaseActivation> activate(const std::string& prefix, const activeReleaseMutationTarget& t) {
    Mutation fenced(ctx(), fence_, proven());
    return m().releases.activation.activate(fenced, prefix, t);
  }

  std::string servedPath() {
    auto got = m().site.cloudfront().GetDistributionConfig(ctx(), {.Id = distribution_.Id});
    EXPECT_TRUE(got && got->DistributionConfig);
    return got ? got->DistributionConfig->findOrigin(originID())->originPath().value_or("") : "";
  }

  // Another client (an operator, another tool) changes a setting the site does not own.
  void changeBehindTheSitesBack() {
    auto other = features(testing::Caller::kAdmin, testing::Rights::kProvisioning);
    ASSERT_TRUE(other);
    auto got = other->site.cloudfront().GetDistributionConfig(ctx(), {.Id = distribution_.Id});
    ASSERT_TRUE(got && got->DistributionConfig);
    got->DistributionConfig->setPriceClass("PriceClass_200");
    auto updated = other->site.cloudfront().UpdateDistribution(
        ctx(),
        {.Id = distribution_.Id, .IfMatch = got->ETag, .DistributionConfig = *got->DistributionConfig});
    ASSERT_TRUE(updated) << updated.error().message();
  }

  releaseManifest active_;
  releaseManifest next_;
  cf::Distribution distribution_;
  testing::FenceDouble fence_;
};

TEST_F(SiteActivation, SwitchesTheOriginPathWithTheReadETagAndInvalidates) {
  auto served = m().releases.activation.activePrefix(ctx(), proven());
  ASSERT_TRUE(served) << served.error().message();
  EXPECT_EQ(*served, active_.Prefix);
  const activeReleaseMutationTarget before = target();
  EXPECT_EQ(before.distribution.Id, distribution_.Id);
  EXPECT_EQ(before.prefix, active_.Prefix);

  resetCounters();
  auto switched = activate(next_.Prefix, before);
  ASSERT_TRUE(switched) << switched.error().message();
  EXPECT_EQ(switched->DistributionID, distribution_.Id);
  EXPECT_EQ(requests("UpdateDistribution"), 1u);
  EXPECT_EQ(fence_.asserts, 2);  // before the update and before the invalidation
  EXPECT_EQ(servedPath(), "/" + next_.Prefix);
  auto invalidation = m().site.cloudfront().GetInvalidation(
      ctx(), {.DistributionId = distribution_.Id, .Id = switched->InvalidationID});
  ASSERT_TRUE(invalidation && invalidation->Invalidation);
  const Time now = clock()->now();
  EXPECT_EQ(invalidation->Invalidation->InvalidationBatch.Paths, std::vector<std::string>{"/*"});
  EXPECT_EQ(invalidation->Invalidation->InvalidationBatch.CallerReference,
            fmt::format("vorlis-{}", now.unixSeconds() * 1'000'000'000 + now.nanosecond()));

  // The captured target is stale now; activating the active release again changes nothing but
  // still waits and invalidates.
  const std::string paths[] = {"/index.html"};
  Mutation fenced(ctx(), fence_, proven());
  auto stale = m().releases.activation.invalidateManaged(fenced, before, paths);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(),
            "managed CloudFront distribution configuration changed during content mutation");
  // The caller reference is the time on the manager's clock: the same instant would name the same
  // invalidation.
  clock()->advance(std::chrono::seconds(1));
  resetCounters();
  auto again = activate(next_.Prefix, target());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(requests("UpdateDistribution"), 0u);
  EXPECT_GE(requests("GetDistribution"), 1u);
  EXPECT_EQ(requests("CreateInvalidation"), 1u);
  EXPECT_NE(again->InvalidationID, switched->InvalidationID);
}

TEST_F(SiteActivation, AChangedDistributionIsLeftAsTheOtherWriterLeftIt) {
  // Changed after the target was captured: the revalidation refuses before any update.
  const activeReleaseMutationTarget captured = target();
  changeBehindTheSitesBack();
  resetCounters();
  auto refused = activate(next_.Prefix, captured);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "managed CloudFront distribution configuration changed during content mutation");

  // Changed between the revalidation and the update (right at the lease check before it): CloudFront
  // refuses the update for its stale If-Match.
  fence_.onAssert = [&](int n) {
    if (n == 1) changeBehindTheSitesBack();
  };
  auto conflicted = activate(next_.Prefix, target());
  ASSERT_FALSE(conflicted);
  EXPECT_TRUE(conflicted.error().message().starts_with("activate release " + next_.ID + ": "))
      << conflicted.error().message();
  EXPECT_TRUE(isAPIErrorCode(conflicted.error(), "PreconditionFailed")) << conflicted.error().message();

  // A lost lease stops the switch before the update.
  fence_.onAssert = nullptr;
  fence_.lost = true;
  auto lost = activate(next_.Prefix, target());
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().message().starts_with("release mutation lease ownership was lost"));

  EXPECT_EQ(requests("UpdateDistribution"), 2u);  // the other writer's, and the one CloudFront refused
  EXPECT_EQ(requests("CreateInvalidation"), 0u);
  EXPECT_EQ(servedPath(), "/" + active_.Prefix);
}

TEST_F(SiteActivation, TheWaitForDeployedGivesUpAtItsBoundOnTheManagersClock) {
  testing::emulatorControl(site(), "cloudfront/settings", {{"deploy_seconds", -1}});
  const Time start = clock()->now();
  auto waited = activate(next_.Prefix, target());
  ASSERT_FALSE(waited);
  // The switch stands: the error says so, and names the command that invalidates once it is deployed.
  EXPECT_TRUE(waited.error().message().starts_with(
      "release " + next_.ID +
      " is active but the CloudFront cache was not invalidated; run `vorlis rollback --yes " + next_.ID +
      "`: wait for release " + next_.ID + " activation: "))
      << waited.error().message();
  EXPECT_TRUE(is(waited.error(), aws::waiters::ErrWaitTimedOut));
  const Time::Duration elapsed = clock()->now().sub(start);
  EXPECT_GE(elapsed, std::chrono::minutes(20));
  EXPECT_LT(elapsed, std::chrono::minutes(21));
  // Polls at least a minute apart, and no invalidation for a switch that never finished.
  EXPECT_GE(requests("GetDistribution"), 2u);
  EXPECT_LE(requests("GetDistribution"), 21u);
  EXPECT_EQ(requests("CreateInvalidation"), 0u);
  EXPECT_EQ(servedPath(), "/" + next_.Prefix);
}

TEST_F(SiteActivation, TheWaitBeforeANewInvalidationCoversOnlyThoseInProgress) {
  // One invalidation already completed, then one that completes only after a few polls.
  const std::string paths[] = {"/*"};
  testing::emulatorControl(site(), "cloudfront/settings", {{"invalidation_seconds", 0}});
  ASSERT_TRUE(m().releases.activation.invalidate(mutation(), distribution_.Id, paths));
  testing::emulatorControl(site(), "cloudfront/settings", {{"invalidation_seconds", 3600}});
  clock()->advance(std::chrono::seconds(1));  // a new caller reference
  auto pending = m().releases.activation.invalidate(mutation(), distribution_.Id, paths);
  ASSERT_TRUE(pending) << pending.error().message();
  resetCounters();

  awsemu::Fault third;
  third.operation = "GetInvalidation";
  third.kind = awsemu::FaultKind::kDelay;
  third.skip = 2;
  third.hook = [this] { site().runtime().clock().advance(std::chrono::hours(2)); };
  fault(third);
  ASSERT_TRUE(m().infra.distribution.waitUntilSettled(ctx(), distribution_.Id));
  EXPECT_EQ(requests("GetDistribution"), 1u);
  EXPECT_EQ(requests("ListInvalidations"), 1u);
  EXPECT_EQ(requests("GetInvalidation"), 3u);  // only the one in progress, until it completed

  // An invalidation that never completes ends the wait at its bound, naming it.
  testing::emulatorControl(site(), "cloudfront/settings", {{"invalidation_seconds", -1}});
  clock()->advance(std::chrono::seconds(1));
  auto stuck = m().releases.activation.invalidate(mutation(), distribution_.Id, paths);
  ASSERT_TRUE(stuck) << stuck.error().message();
  const Time start = clock()->now();
  auto waited = m().infra.distribution.waitUntilSettled(ctx(), distribution_.Id);
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().message().starts_with("wait for CloudFront invalidation " + *stuck + ": "))
      << waited.error().message();
  EXPECT_TRUE(is(waited.error(), aws::waiters::ErrWaitTimedOut));
  EXPECT_GE(clock()->now().sub(start), std::chrono::minutes(20));

  // A distribution that never deploys ends the wait before any invalidation is listed.
  testing::emulatorControl(site(), "cloudfront/settings", {{"deploy_seconds", -1}});
  changeBehindTheSitesBack();
  resetCounters();
  auto undeployed = m().infra.distribution.waitUntilSettled(ctx(), distribution_.Id);
  ASSERT_FALSE(undeployed);
  EXPECT_TRUE(undeployed.error().message().starts_with("wait for CloudFront deployment: "))
      << undeployed.error().message();
  EXPECT_EQ(requests("ListInvalidations"), 0u);
}

TEST_F(SiteActivation, ACorruptReleaseIsNeverActivated) {
  // Other bytes of the same length: content that does not match the manifest.
  ASSERT_TRUE(s3().PutObject(ctx(), {.Bucket = bucket(),
                                     .Key = prefixedKey(next_.Prefix, "index.html"),
                                     .Body = aws::http::Body::bytes("<h1>owt</h1>")}));
  auto refused = activate(next_.Prefix, target());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().message().starts_with("verify release under mutation lease before activation: "));
  EXPECT_TRUE(is(refused.error(), ErrCorruptRelease));
  EXPECT_EQ(requests("UpdateDistribution"), 0u);
  EXPECT_EQ(servedPath(), "/" + active_.Prefix);
}

}  // namespace
}  // namespace vorlis::site
