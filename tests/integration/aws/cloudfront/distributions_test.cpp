// The CloudFront distribution, tagging and invalidation operations and the waiters, over real
// HTTPS against the emulator started in-process: ETags and If-Match, PreconditionFailed, paging,
// and a configuration read back equivalent to the one sent.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "aws/cloudfront/client.hpp"
#include "aws/cloudfront/waiters.hpp"
#include "aws/errors.hpp"
#include "awsemu/core/accounts.hpp"
#include "awsemu/core/emulator.hpp"
#include "support/emulator_fixture.hpp"

namespace vorlis::aws {
namespace {

using cloudfront::DistributionConfig;

// Exercises the CloudFront client's distribution, tag and invalidation calls, and the waiters
// built on them, against the in-process emulator. Tests build one standard site configuration,
// create a distribution from it and carry its Id, ARN or ETag into the calls that follow. Changes
// depend on the ETag: a configuration is read, edited as a copy and sent back with the ETag of
// that read, and each successful update makes the earlier ETag useless. Waiting tests use a clock
// that moves the emulator's time as it sleeps, so polling schedules can be checked exactly.
class CloudFrontEmulator : public EmulatorTest {
 protected:
  void SetUp() override {
    // Stops here if the emulator could not be set up, since the client below is built from what
    // the base SetUp prepares.
    ASSERT_NO_FATAL_FAILURE(EmulatorTest::SetUp());
    cf_ = std::make_unique<cloudfront::Client>(dependencies());
  }

  // The result depends only on the caller reference, so a test can call this again with the same
  // reference to rebuild exactly what it sent and compare that with what the service returns.
  static DistributionConfig siteConfig(std::string_view callerReference) {
    DistributionConfig c;
    c.setCallerReference(callerReference);
    // The returned reference edits the origin held inside the configuration, so the setters below
    // change c itself and nothing has to be put back.
    cloudfront::OriginRef o = c.addOrigin("vorlis-site", "site.s3.eu-west-1.amazonaws.com");
    o.setOriginPath("/_vorlis/releases/r1");
    o.setS3OriginConfig("");
    auto b = c.ensureDefaultCacheBehavior();
    // This must match the Id given to addOrigin above, because a cache behavior names its origin
    // by that Id.
    b.setTargetOriginId("vorlis-site");
    b.setViewerProtocolPolicy("redirect-to-https");
    // The cached methods have to be a subset of the allowed ones: OPTIONS is let through here but
    // is not listed for caching.
    std::vector<std::string> allowed{"GET", "HEAD", "OPTIONS"}, cached{"GET", "HEAD"};
    b.setAllowedMethods(allowed, cached);
    b.setCompress(true);
    b.setCachePolicyId("658327ea-f89d-4fab-a63d-7e88639e58f6");
    c.setDefaultRootObject("index.html");
    c.setComment("Managed by vorlis for example.com");
    c.setPriceClass("PriceClass_100");
    c.setEnabled(true);
    c.setViewerCertificate({.CloudFrontDefaultCertificate = true, .MinimumProtocolVersion = "TLSv1"});
    c.setHttpVersion("http2and3");
    c.setIsIPV6Enabled(true);
    return c;
  }

  // Creates a tagged distribution and returns it without its ETag, so tests that update or delete
  // read the ETag separately. On failure it records the error and returns an empty Distribution,
  // and the test carries on unless it checks the Id.
  cloudfront::Distribution create(std::string_view ref) {
    auto out = cf_->CreateDistributionWithTags(
        ctx_, {.DistributionConfig = siteConfig(ref),
               .Tags = {{{"ManagedBy", "vorlis"}, {"Domain", "example.com"}}}});
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    if (!out || !out->Distribution) return {};
    EXPECT_FALSE(out->ETag.empty());
    return *out->Distribution;
  }

  Context ctx_ = Context::background();
  std::unique_ptr<cloudfront::Client> cf_;
};

TEST_F(CloudFrontEmulator, CreatesADistributionAndReadsBackAnEquivalentConfiguration) {
  cloudfront::Distribution d = create("ref-create");
  ASSERT_FALSE(d.Id.empty());
  EXPECT_NE(d.ARN.find(":distribution/" + d.Id), std::string::npos);
  EXPECT_FALSE(d.DomainName.empty());
  // A new distribution starts as InProgress and stays so until the emulator's time passes the
  // deployment period or a control call deploys it.
  EXPECT_EQ(d.Status, "InProgress");

  auto config = cf_->GetDistributionConfig(ctx_, {.Id = d.Id});
  ASSERT_TRUE(config) << config.error().message();
  ASSERT_TRUE(config->DistributionConfig);
  EXPECT_FALSE(config->ETag.empty());
  // The client is expected to hand out the ETag without the quotes HTTP puts around it, and the
  // same bare string is what later calls pass as IfMatch.
  EXPECT_EQ(config->ETag.find('"'), std::string::npos) << "ETags are unquoted opaque strings";
  DistributionConfig sent = siteConfig("ref-create");
  // Compares by equivalence and not by text, and prints both XML documents on failure so that the
  // differing element can be found.
  EXPECT_TRUE(cloudfront::equivalent(*config->DistributionConfig, sent))
      << config->DistributionConfig->toXml() << "\n"
      << sent.toXml();

  auto got = cf_->GetDistribution(ctx_, {.Id = d.Id});
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(got->Distribution);
  EXPECT_EQ(got->Distribution->Id, d.Id);
  // Both ways of reading the distribution must report the same ETag, so either one can supply the
  // IfMatch of a later update.
  EXPECT_EQ(got->ETag, config->ETag);
  ASSERT_TRUE(got->Distribution->DistributionConfig);
  EXPECT_TRUE(cloudfront::equivalent(*got->Distribution->DistributionConfig, sent));
}

TEST_F(CloudFrontEmulator, UpdatesOnlyWithTheCurrentETag) {
  cloudfront::Distribution d = create("ref-update");
  auto current = cf_->GetDistributionConfig(ctx_, {.Id = d.Id});
  ASSERT_TRUE(current) << current.error().message();
  // The edit is made on a copy, leaving the configuration as read for comparison. The assertion
  // below would fail if the copy shared its origins with the original or if the new path had not
  // been stored.
  DistributionConfig next = *current->DistributionConfig;
  next.findOrigin("vorlis-site")->setOriginPath("/_vorlis/releases/r2");
  ASSERT_FALSE(cloudfront::equivalent(next, *current->DistributionConfig));

  // A stale ETag and the permission probe's non-ETag both fail with PreconditionFailed.
  for (std::string stale :
       {std::string("E0000STALE"), std::string("vorlis-intentionally-invalid-permission-probe")}) {
    auto refused = cf_->UpdateDistribution(ctx_, {.Id = d.Id, .IfMatch = stale, .DistributionConfig = next});
    ASSERT_FALSE(refused) << stale;
    EXPECT_EQ(apiErrorCode(refused.error()), "PreconditionFailed") << refused.error().message();
    EXPECT_EQ(httpStatus(refused.error()), 412);
  }

  // The ETag from the first read still works here, which also shows that the two refused updates
  // changed nothing on the distribution.
  auto updated =
      cf_->UpdateDistribution(ctx_, {.Id = d.Id, .IfMatch = current->ETag, .DistributionConfig = next});
  ASSERT_TRUE(updated) << updated.error().message();
  ASSERT_TRUE(updated->Distribution);
  EXPECT_FALSE(updated->ETag.empty());
  EXPECT_NE(updated->ETag, current->ETag);

  auto after = cf_->GetDistributionConfig(ctx_, {.Id = d.Id});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->DistributionConfig->findOrigin("vorlis-site")->originPath(), "/_vorlis/releases/r2");
  EXPECT_TRUE(cloudfront::equivalent(*after->DistributionConfig, next));
  // The ETag read before the update no longer works.
  auto again =
      cf_->UpdateDistribution(ctx_, {.Id = d.Id, .IfMatch = current->ETag, .DistributionConfig = next});
  ASSERT_FALSE(again);
  EXPECT_EQ(apiErrorCode(again.error()), "PreconditionFailed");
}

TEST_F(CloudFrontEmulator, ReportsAMissingDistributionByCodeAndStatus) {
  auto got = cf_->GetDistribution(ctx_, {.Id = "E404MISSING"});
  ASSERT_FALSE(got);
  EXPECT_EQ(apiErrorCode(got.error()), "NoSuchDistribution");
  EXPECT_EQ(httpStatus(got.error()), 404);
  auto config = cf_->GetDistributionConfig(ctx_, {.Id = "E404MISSING"});
  ASSERT_FALSE(config);
  EXPECT_EQ(apiErrorCode(config.error()), "NoSuchDistribution");
}

TEST_F(CloudFrontEmulator, ListsDistributionsPageByPage) {
  // Ids are kept in a set because the comparison at the end is about which distributions are
  // listed, not in what order.
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i)
    ids.insert(create("ref-list-" + std::to_string(i)).Id);

  // Three distributions in pages of two give a full, truncated page and then a last page of one.
  // The NextMarker of the first page is what the second call sends as its Marker.
  auto first = cf_->ListDistributions(ctx_, {.MaxItems = 2});
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->Items.size(), 2u);
  EXPECT_TRUE(first->IsTruncated);
  EXPECT_FALSE(first->NextMarker.empty());
  auto second = cf_->ListDistributions(ctx_, {.Marker = first->NextMarker, .MaxItems = 2});
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->Items.size(), 1u);
  EXPECT_FALSE(second->IsTruncated);

  auto all = cf_->ListAllDistributions(ctx_);
  ASSERT_TRUE(all) << all.error().message();
  std::set<std::string> listed;
  for (const auto& s : *all) {
    listed.insert(s.Id);
    EXPECT_FALSE(s.ARN.empty());
    EXPECT_EQ(s.DefaultCacheBehavior.TargetOriginId, "vorlis-site");
  }
  EXPECT_EQ(listed, ids);
}

TEST_F(CloudFrontEmulator, TagsAndUntagsADistribution) {
  cloudfront::Distribution d = create("ref-tags");
  auto tags = cf_->ListTagsForResource(ctx_, {.Resource = d.ARN});
  ASSERT_TRUE(tags) << tags.error().message();
  EXPECT_EQ(tags->Tags, (cloudfront::Tags{{{"ManagedBy", "vorlis"}, {"Domain", "example.com"}}}));

  // Adding a tag must keep the two set at creation, hence three afterwards; a call that replaced
  // the whole set would leave one.
  ASSERT_TRUE(cf_->TagResource(ctx_, {.Resource = d.ARN, .Tags = {{{"PlovikLegacyLogging", "0123abcd"}}}}));
  tags = cf_->ListTagsForResource(ctx_, {.Resource = d.ARN});
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->Tags.Items.size(), 3u);

  // Removal goes by key alone, and the set must then equal the one from creation again.
  ASSERT_TRUE(cf_->UntagResource(ctx_, {.Resource = d.ARN, .TagKeys = {{"PlovikLegacyLogging"}}}));
  tags = cf_->ListTagsForResource(ctx_, {.Resource = d.ARN});
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->Tags, (cloudfront::Tags{{{"ManagedBy", "vorlis"}, {"Domain", "example.com"}}}));

  // The ARN is well formed and uses the emulator's own account, so the 404 can only be about the
  // distribution that does not exist.
  auto missing = cf_->ListTagsForResource(
      ctx_, {.Resource =
                 "arn:aws:cloudfront::" + std::string(awsemu::defaults::kAccountId) + ":distribution/ENONE"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(httpStatus(missing.error()), 404);
}

TEST_F(CloudFrontEmulator, CreatesListsAndReadsInvalidations) {
  cloudfront::Distribution d = create("ref-invalidations");
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    // Every round has its own caller reference, from inv-0 to inv-2, and so makes a separate
    // invalidation of the same paths. The path with a space must come back just as it was sent,
    // whatever encoding is used on the way.
    auto created = cf_->CreateInvalidation(
        ctx_,
        {.DistributionId = d.Id,
         .InvalidationBatch = {.Paths = {"/*", "/a b.html"}, .CallerReference = "inv-" + std::to_string(i)}});
    ASSERT_TRUE(created) << created.error().message();
    ASSERT_TRUE(created->Invalidation);
    EXPECT_FALSE(created->Invalidation->Id.empty());
    EXPECT_EQ(created->Invalidation->InvalidationBatch.Paths, (std::vector<std::string>{"/*", "/a b.html"}));
    ids.push_back(created->Invalidation->Id);
  }
  // The same caller reference with the same batch answers the same invalidation.
  auto repeated = cf_->CreateInvalidation(
      ctx_, {.DistributionId = d.Id,
             .InvalidationBatch = {.Paths = {"/*", "/a b.html"}, .CallerReference = "inv-0"}});
  ASSERT_TRUE(repeated) << repeated.error().message();
  EXPECT_EQ(repeated->Invalidation->Id, ids[0]);

  auto page = cf_->ListInvalidations(ctx_, {.DistributionId = d.Id, .MaxItems = 2});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->Items.size(), 2u);
  EXPECT_TRUE(page->IsTruncated);
  auto all = cf_->ListAllInvalidations(ctx_, d.Id);
  ASSERT_TRUE(all) << all.error().message();
  // The count is three and not four because the repeated inv-0 request did not add an
  // invalidation.
  ASSERT_EQ(all->size(), 3u);

  auto got = cf_->GetInvalidation(ctx_, {.DistributionId = d.Id, .Id = ids[1]});
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(got->Invalidation);
  EXPECT_EQ(got->Invalidation->InvalidationBatch.CallerReference, "inv-1");
}

// A clock whose sleeping moves the emulator's time, so that waits of minutes take no real time.
class EmulatorClock final : public Clock {
 public:
  // Keeps only a reference, so the emulator has to outlive the clock.
  explicit EmulatorClock(awsemu::Emulator& emu) : emu_(emu) {}
  // Time here moves only through sleep, starting from a fixed instant, so a waiter that measures
  // its limit with this clock gets the same result on every run.
  Time now() const override { return start_.add(slept_); }
  // Checks the context first, so a cancelled wait ends without moving time or recording a delay.
  // Otherwise the emulator's clock and this one advance by the same amount, which keeps the
  // waiter's view of elapsed time in step with the service's.
  Status sleep(const Context& ctx, Time::Duration d) const override {
    VORLIS_TRY(ctx.check());
    emu_.runtime().clock().advance(std::chrono::duration_cast<awsemu::Clock::Duration>(d));
    slept_ += d;
    delays_.push_back(d);
    return {};
  }
  // Holds the requested sleeps in order, so a test can compare the whole polling schedule and not
  // just the total time.
  const std::vector<Time::Duration>& delays() const { return delays_; }

 private:
  awsemu::Emulator& emu_;
  Time start_ = Time::fromUnix(1'700'000'000);
  // Both of these are mutable because sleep is const in the Clock interface but has to record what
  // it did.
  mutable Time::Duration slept_{0};
  mutable std::vector<Time::Duration> delays_;
};

TEST_F(CloudFrontEmulator, WaitsForDeploymentAndInvalidationOnTheirSchedules) {
  control("cloudfront/settings", {{"deploy_seconds", 200}, {"invalidation_seconds", 50}});
  cloudfront::Distribution d = create("ref-wait");
  EmulatorClock clock(*emu_);
  auto deployed = waiters::waitForDistributionDeployed(ctx_, clock, *cf_, d.Id);
  ASSERT_TRUE(deployed) << deployed.error().message();
  EXPECT_EQ(deployed->Status, "Deployed");
  // Polls at 0, 60 and 180 s see InProgress; the one after the 240 s wait sees the deployment (200 s).
  EXPECT_EQ(clock.delays(), (std::vector<Time::Duration>{std::chrono::seconds(60), std::chrono::seconds(120),
                                                         std::chrono::seconds(240)}));

  auto inv = cf_->CreateInvalidation(
      ctx_, {.DistributionId = d.Id, .InvalidationBatch = {.Paths = {"/*"}, .CallerReference = "wait"}});
  ASSERT_TRUE(inv) << inv.error().message();
  // A fresh clock starts with no recorded delays, so the list below belongs to this wait alone.
  // Polls at 0 and 20 s come before the 50 s the invalidation takes, and the one at 20 + 40 = 60 s
  // finds it completed.
  EmulatorClock invClock(*emu_);
  auto completed = waiters::waitForInvalidationCompleted(ctx_, invClock, *cf_, d.Id, inv->Invalidation->Id);
  ASSERT_TRUE(completed) << completed.error().message();
  EXPECT_EQ(completed->Status, "Completed");
  EXPECT_EQ(invClock.delays(),
            (std::vector<Time::Duration>{std::chrono::seconds(20), std::chrono::seconds(40)}));
}

TEST_F(CloudFrontEmulator, AWaitEndsAtItsBoundNamingTheLastStatus) {
  // Two hours of deployment is longer than the waiter is willing to wait, so it must give up
  // first. The sleeps are simulated, so reaching that limit costs no real time.
  control("cloudfront/settings", {{"deploy_seconds", 7200}});
  cloudfront::Distribution d = create("ref-timeout");
  EmulatorClock clock(*emu_);
  auto deployed = waiters::waitForDistributionDeployed(ctx_, clock, *cf_, d.Id);
  ASSERT_FALSE(deployed);
  // The timeout is recognised by its error value; the message is searched only for the last status
  // seen, which tells the user what the distribution was still doing.
  EXPECT_TRUE(is(deployed.error(), waiters::ErrWaitTimedOut)) << deployed.error().message();
  EXPECT_NE(deployed.error().message().find("InProgress"), std::string::npos) << deployed.error().message();
}

TEST_F(CloudFrontEmulator, DeletesADisabledDeployedDistributionWithItsETag) {
  cloudfront::Distribution d = create("ref-delete");
  auto current = cf_->GetDistributionConfig(ctx_, {.Id = d.Id});
  ASSERT_TRUE(current);
  // The ETag is current here, so the refusal is due to the distribution still being enabled.
  auto enabledDelete = cf_->DeleteDistribution(ctx_, {.Id = d.Id, .IfMatch = current->ETag});
  ASSERT_FALSE(enabledDelete);
  EXPECT_EQ(apiErrorCode(enabledDelete.error()), "DistributionNotDisabled");

  DistributionConfig disabled = *current->DistributionConfig;
  disabled.setEnabled(false);
  auto updated =
      cf_->UpdateDistribution(ctx_, {.Id = d.Id, .IfMatch = current->ETag, .DistributionConfig = disabled});
  ASSERT_TRUE(updated) << updated.error().message();
  // Disabling is itself a change that has to be deployed before CloudFront allows the delete. The
  // control call finishes that deployment at once.
  control("cloudfront/deploy", {{"distribution_id", d.Id}});
  // The distribution is now disabled and deployed, which leaves the ETag from before the update as
  // the only reason to refuse.
  auto stale = cf_->DeleteDistribution(ctx_, {.Id = d.Id, .IfMatch = current->ETag});
  ASSERT_FALSE(stale);
  EXPECT_EQ(apiErrorCode(stale.error()), "PreconditionFailed");
  ASSERT_TRUE(cf_->DeleteDistribution(ctx_, {.Id = d.Id, .IfMatch = updated->ETag}));
  auto gone = cf_->GetDistribution(ctx_, {.Id = d.Id});
  ASSERT_FALSE(gone);
  EXPECT_EQ(httpStatus(gone.error()), 404);
}

}  // namespace
}  // namespace vorlis::aws
