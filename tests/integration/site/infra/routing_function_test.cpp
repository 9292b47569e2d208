// The routing function against the emulator: the create or update then publish chain, the
// ownership rechecks right before each change, the association of the distribution, and the
// cleanup of superseded functions. CreateFunction has no Tags member in CloudFront's API, so every
// test runs against a CloudFront that applies the tags sent in the create, one that ignores them,
// and one that refuses the request for them.

#include "site/infra/routing_function.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <type_traits>

#include "model/routing_function_code.hpp"
#include "naming/naming.hpp"
#include "naming/site_names.hpp"
#include "site/infra/cloudfront_ownership.hpp"
#include "support/cloudfront_site.hpp"

namespace vorlis::site {
namespace {

using testing::Caller;
using testing::Rights;

// How the emulator's CloudFront treats Tags inside CreateFunction.
class RoutingFunction : public testing::CloudFrontSiteTest,
                        public ::testing::WithParamInterface<std::string> {
 protected:
  void configure(config::Config& cfg) override { cfg.Aliases = {"www.example.com"}; }
  void SetUp() override {
    testing::CloudFrontSiteTest::SetUp();
    testing::emulatorControl(site(), "cloudfront/settings", {{"create_function_tags", GetParam()}});
    auto desired = m_->infra.routingFunction.desired(target());
    ASSERT_TRUE(desired) << desired.error().message();
    desired_ = *desired;
    ASSERT_FALSE(desired_.name.empty());
  }

  // A function of this site for other code (an earlier configuration), published.
  std::string siteFunction(std::string_view code, std::string* name = nullptr) {
    const std::string n = naming::routingFunctionName(config().Domain, code);
    if (name != nullptr) *name = n;
    return testing::createPublishedFunction(ctx(), cf(), n, comment(), siteTags());
  }

  std::string liveCode(const std::string& name) {
    auto live = cf().GetFunction(ctx(), {.Name = name, .Stage = "LIVE"});
    EXPECT_TRUE(live) << (live ? "" : live.error().message());
    return live ? live->FunctionCode : "";
  }

  bool exists(const std::string& name) {
    auto d = cf().DescribeFunction(ctx(), {.Name = name});
    return static_cast<bool>(d);
  }

  // A distribution of the site whose default behaviour runs `functionARN` on viewer requests.
  aws::cloudfront::Distribution distributionWith(const std::string& functionARN, std::string ref) {
    return testing::createDistribution(
        ctx(), cf(),
        testing::siteDistributionConfig(config(), bucket_, ref,
                                        {{.FunctionARN = functionARN, .EventType = "viewer-request"}}),
        siteTags());
  }

  DesiredRoutingFunction desired_;
};

TEST_P(RoutingFunction, CreatesThenPublishesAndUpdatesThenPublishesOnEveryDeploy) {
  auto arn = m_->infra.routingFunction.ensure(mutation());
  ASSERT_TRUE(arn) << arn.error().message();
  EXPECT_EQ(*arn, desired_.arn);
  EXPECT_EQ(*arn, "arn:aws:cloudfront::" + std::string(awsemu::defaults::kAccountId) + ":function/" +
                      desired_.name);
  EXPECT_EQ(liveCode(desired_.name), desired_.code);
  auto described = cf().DescribeFunction(ctx(), {.Name = desired_.name, .Stage = "LIVE"});
  ASSERT_TRUE(described && described->FunctionSummary);
  EXPECT_EQ(described->FunctionSummary->FunctionConfig.Comment, "Managed by plovik for example.com");
  EXPECT_EQ(described->FunctionSummary->FunctionConfig.Runtime, "cloudfront-js-2.0");
  // Whatever CloudFront made of the Tags in the create, the function carries the site's tags before
  // it is published: a refused create is sent again without them, and missing tags are added.
  auto tags = cf().ListTagsForResource(ctx(), {.Resource = *arn});
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->Tags, siteTags());
  const bool applied = GetParam() == "apply";
  const bool refused = GetParam() == "refuse";
  EXPECT_EQ(requests("CreateFunction"), refused ? 2u : 1u);
  EXPECT_EQ(requests("TagResource"), applied ? 0u : 1u);
  EXPECT_EQ(requests("UpdateFunction"), 0u);
  EXPECT_EQ(requests("PublishFunction"), 1u);
  // The fence before the create, before a second create, before tagging and before the publish.
  EXPECT_EQ(lease_.asserts, 2 + (refused ? 1 : 0) + (applied ? 0 : 1));

  // Someone changed the DEVELOPMENT code by hand: the next deploy writes it back and publishes it,
  // with the ETag that the update answered (in its ETtag header).
  auto dev = cf().DescribeFunction(ctx(), {.Name = desired_.name});
  ASSERT_TRUE(dev);
  ASSERT_TRUE(cf().UpdateFunction(ctx(), {.Name = desired_.name,
                                          .IfMatch = dev->ETag,
                                          .FunctionConfig = dev->FunctionSummary->FunctionConfig,
                                          .FunctionCode = "function handler(e) { return e.request; }"}));
  resetCounters();
  auto again = m_->infra.routingFunction.ensure(mutation());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *arn);
  EXPECT_EQ(liveCode(desired_.name), desired_.code);
  EXPECT_EQ(requests("CreateFunction"), 0u);
  EXPECT_EQ(requests("UpdateFunction"), 1u);
  EXPECT_EQ(requests("PublishFunction"), 1u);

  // Unchanged code is updated and published all the same.
  resetCounters();
  ASSERT_TRUE(m_->infra.routingFunction.ensure(mutation()));
  EXPECT_EQ(requests("UpdateFunction"), 1u);
  EXPECT_EQ(requests("PublishFunction"), 1u);
}

TEST_P(RoutingFunction, NoFunctionWhenTheConfigurationNeedsNone) {
  config().Aliases.clear();
  config().RoutingMode = "files";
  auto m = features(Caller::kAdmin, Rights::kProvisioning);
  ASSERT_TRUE(m->site.accountIdentity(ctx()));
  resetCounters();
  auto arn = m->infra.routingFunction.ensure(mutation());
  ASSERT_TRUE(arn) << arn.error().message();
  EXPECT_EQ(*arn, "");
  EXPECT_EQ(requests("DescribeFunction") + requests("CreateFunction"), 0u);
}

// The function is derived for a resolved site only, and written under a mutation only: neither can be
// asked for without the account identity, or without the lease.
template <class I>
concept DerivesWithoutASite = requires(const I& infra) {
  infra.routingFunction.desired();
};
static_assert(!DerivesWithoutASite<Infrastructure>);
static_assert(!std::is_invocable_v<decltype(&site::RoutingFunction::ensure), site::RoutingFunction&,
                                   const Context&, std::nullptr_t>);

TEST_P(RoutingFunction, RefusesWithoutRightsOrOwnership) {
  auto runtime = features(Caller::kAdmin, Rights::kRuntime);
  ASSERT_TRUE(runtime->site.accountIdentity(ctx()));
  auto gated = runtime->infra.routingFunction.ensure(mutation());
  ASSERT_FALSE(gated);
  EXPECT_TRUE(is(gated.error(), ErrInfrastructureProvisioningRequired));

  EXPECT_EQ(requests("CreateFunction"), 0u);

  // A function of the desired name that is not the site's is never updated or published.
  testing::createPublishedFunction(ctx(), cf(), desired_.name, comment(), {{{"ManagedBy", "someone"}}});
  resetCounters();
  auto foreign = m_->infra.routingFunction.ensure(mutation());
  ASSERT_FALSE(foreign);
  EXPECT_NE(foreign.error().message().find("SiteId tags do not match"), std::string::npos);
  EXPECT_EQ(requests("UpdateFunction") + requests("PublishFunction"), 0u);

  // An existing function may be updated with runtime rights.
  retag(desired_.arn, siteTags());
  auto updated = runtime->infra.routingFunction.ensure(mutation());
  EXPECT_TRUE(updated) << updated.error().message();
}

TEST_P(RoutingFunction, OwnershipIsCheckedAgainRightBeforeUpdateAndPublish) {
  ASSERT_TRUE(m_->infra.routingFunction.ensure(mutation()));
  // The tags change while the deploy waits for the fence: first before the update, then before the
  // publish.
  for (int step : {1, 2}) {
    lease_.asserts = 0;
    lease_.onAssert = [&, step](int n) {
      if (n == step) retag(desired_.arn, {{{"SiteId", "0000000000000000"}}});
    };
    resetCounters();
    auto arn = m_->infra.routingFunction.ensure(mutation());
    ASSERT_FALSE(arn);
    const std::string expected = step == 1
                                     ? "recheck CloudFront Function ownership immediately before update: "
                                     : "recheck CloudFront Function ownership immediately before publish: ";
    EXPECT_TRUE(arn.error().message().starts_with(expected)) << arn.error().message();
    EXPECT_EQ(requests("UpdateFunction"), step == 1 ? 0u : 1u);
    EXPECT_EQ(requests("PublishFunction"), 0u);
    lease_.onAssert = nullptr;
    retag(desired_.arn, siteTags());
  }
}

TEST_P(RoutingFunction, AssociationReplacesTheSitesFunctionAndRefusesAnExternalOne) {
  const std::string older = siteFunction("older code");
  auto published = m_->infra.routingFunction.ensure(mutation());
  ASSERT_TRUE(published);

  auto site = distributionWith(older, "ref-site");
  auto current = cf().GetDistributionConfig(ctx(), {.Id = site.Id});
  ASSERT_TRUE(current && current->DistributionConfig);
  aws::cloudfront::DistributionConfig next = *current->DistributionConfig;
  ASSERT_TRUE(
      m_->infra.routingFunction.reconcileAssociations(target(), *next.defaultCacheBehavior(), *published));
  ASSERT_TRUE(
      cf().UpdateDistribution(ctx(), {.Id = site.Id, .IfMatch = current->ETag, .DistributionConfig = next}));
  auto listed = m_->infra.supersededFunctions.listAssociatedARNs(ctx());
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::set<std::string>{*published}));

  const std::string external =
      testing::createPublishedFunction(ctx(), cf(), "edge-auth", "someone else's", {{{"Team", "security"}}});
  auto other = distributionWith(external, "ref-external");
  auto config = cf().GetDistributionConfig(ctx(), {.Id = other.Id});
  ASSERT_TRUE(config && config->DistributionConfig);
  Status refused = m_->infra.routingFunction.reconcileAssociations(
      target(), *config->DistributionConfig->defaultCacheBehavior(), *published);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "the managed default cache behavior already has an external viewer-request CloudFront Function");
}

class RoutingFunctionCleanup : public RoutingFunction {
 protected:
  void SetUp() override {
    RoutingFunction::SetUp();
    current_ = siteFunction("current code", &currentName_);
    older_ = siteFunction("older code", &olderName_);
    oldest_ = siteFunction("oldest code", &oldestName_);
    legacyName_ = naming::routingFunctionBaseNameFor("plovik", config().Domain);
    testing::createPublishedFunction(ctx(), cf(), legacyName_, comment(), siteTags("plovik"));
    testing::createPublishedFunction(ctx(), cf(), "unrelated", "someone else's", {});
    distributionWith(current_, "ref-cleanup");
  }

  std::string current_, older_, oldest_;
  std::string currentName_, olderName_, oldestName_, legacyName_;
};

TEST_P(RoutingFunctionCleanup, DeletesUnassociatedFunctionsOfTheCurrentNamespaceOnly) {
  auto owned = m_->infra.supersededFunctions.listOwned(ctx(), target());
  ASSERT_TRUE(owned) << owned.error().message();
  std::vector<ownedRoutingFunction> expected = {
      {currentName_, current_}, {olderName_, older_}, {oldestName_, oldest_}};
  std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
  EXPECT_EQ(*owned, expected);

  site::RoutingFunctionCleanup done;
  Status cleaned = m_->infra.supersededFunctions.cleanupOwned(mutation(), done);
  ASSERT_TRUE(cleaned) << cleaned.error().message();
  std::vector<std::string> deleted = {olderName_, oldestName_};
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(done.deleted, deleted);
  EXPECT_EQ(done.retained, std::vector<std::string>{currentName_});
  EXPECT_FALSE(exists(olderName_));
  EXPECT_FALSE(exists(oldestName_));
  EXPECT_TRUE(exists(currentName_));
  EXPECT_TRUE(exists(legacyName_));
  EXPECT_TRUE(exists("unrelated"));
}

TEST_P(RoutingFunctionCleanup, AFunctionWithTheSitesNameInAnotherIdentityStopsTheListing) {
  const SiteTarget other(AccountID(awsemu::defaults::kOtherAccountId), Partition("aws"), BucketName(bucket_));
  auto owned = m_->infra.supersededFunctions.listOwned(ctx(), other);
  ASSERT_FALSE(owned);
  const std::string first = std::min({currentName_, olderName_, oldestName_});
  EXPECT_EQ(owned.error().message(), "refusing ambiguous CloudFront routing function \"" + first +
                                         "\": name or ARN is not a valid managed identity");
}

// The checks of a cleanup under `lease`: the lease before each description, and `revalidate` (or,
// without one, the lease again) before each deletion.
class CleanupGuard final : public ChangeGuard {
 public:
  explicit CleanupGuard(LeaseFence& lease,
                        std::function<Status(const Context&, std::string_view)> revalidate = {})
      : lease_(lease), revalidate_(std::move(revalidate)) {}
  Status beforeRead(const Context& ctx) override { return lease_.assertOwned(ctx); }
  Status beforeChange(const Context& ctx, std::string_view step) override {
    return revalidate_ ? revalidate_(ctx, step) : lease_.assertOwned(ctx);
  }

 private:
  LeaseFence& lease_;
  std::function<Status(const Context&, std::string_view)> revalidate_;
};

// A cleanup cannot be made without its checks.
using Cleanup = decltype(&SupersededRoutingFunctions::cleanup);
static_assert(
    std::is_invocable_v<Cleanup, SupersededRoutingFunctions&, const Context&, const SiteTarget&,
                        std::span<const ownedRoutingFunction>, CleanupGuard&, site::RoutingFunctionCleanup&>);
static_assert(!std::is_invocable_v<Cleanup, SupersededRoutingFunctions&, const Context&, const SiteTarget&,
                                   std::span<const ownedRoutingFunction>, std::nullptr_t,
                                   site::RoutingFunctionCleanup&>);

TEST_P(RoutingFunctionCleanup, EveryDeletionFollowsAFreshDescriptionRevalidationAndOwnershipCheck) {
  auto owned = m_->infra.supersededFunctions.listOwned(ctx(), target());
  ASSERT_TRUE(owned);

  // The caller's revalidation runs before each deletion with the step's text; its failure stops
  // the cleanup with what was done so far.
  std::vector<std::string> steps;
  site::RoutingFunctionCleanup done;
  CleanupGuard revalidating(lease_, [&](const Context&, std::string_view step) -> Status {
    steps.emplace_back(step);
    if (steps.size() == 2) return fail("lifecycle record changed");
    return {};
  });
  Status stopped = m_->infra.supersededFunctions.cleanup(ctx(), target(), *owned, revalidating, done);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "lifecycle record changed");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(done.deleted.size(), 1u);
  for (const std::string& step : steps)
    EXPECT_TRUE(step.starts_with("revalidate S3 lifecycle immediately before deleting CloudFront Function " +
                                 naming::routingFunctionBaseNameFor("vorlis", config().Domain) + "-"))
        << step;

  // Tags that change after the fresh description, right before the deletion, stop it: once in the
  // caller's revalidation, once at the second fence check that stands in for it.
  const ownedRoutingFunction chosen = exists(olderName_) ? ownedRoutingFunction{olderName_, older_}
                                                         : ownedRoutingFunction{oldestName_, oldest_};
  const auto retagging = [&](const Context&, std::string_view) -> Status {
    retag(chosen.ARN, {{{"Domain", "example.org"}}});
    return {};
  };
  for (bool withRevalidation : {true, false}) {
    done = {};
    lease_.asserts = 0;
    lease_.onAssert = [&](int n) {
      if (!withRevalidation && n == 2) retag(chosen.ARN, {{{"Domain", "example.org"}}});
    };
    CleanupGuard guard = withRevalidation ? CleanupGuard(lease_, retagging) : CleanupGuard(lease_);
    Status recheck = m_->infra.supersededFunctions.cleanup(ctx(), target(), std::vector{chosen}, guard, done);
    ASSERT_FALSE(recheck);
    EXPECT_TRUE(recheck.error().message().starts_with(
        "recheck CloudFront Function ownership immediately before deletion: "))
        << recheck.error().message();
    EXPECT_TRUE(exists(chosen.Name));
    lease_.onAssert = nullptr;
    retag(chosen.ARN, siteTags());
  }

  // A listed ARN that no longer matches the description, and a function gone meanwhile.
  done = {};
  CleanupGuard leased(lease_);
  const std::string renamed = naming::routingFunctionARN("aws", awsemu::defaults::kAccountId, "renamed");
  Status changed = m_->infra.supersededFunctions.cleanup(
      ctx(), target(), std::vector{ownedRoutingFunction{chosen.Name, renamed}}, leased, done);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message(), "refusing to delete CloudFront Function " + chosen.Name +
                                           " because its ARN changed from \"" + renamed + "\" to \"" +
                                           chosen.ARN + "\"");
  Status gone = m_->infra.supersededFunctions.cleanup(
      ctx(), target(),
      std::vector{ownedRoutingFunction{naming::routingFunctionName(config().Domain, "never"), "arn:x"}},
      leased, done);
  EXPECT_TRUE(gone) << gone.error().message();
  EXPECT_TRUE(done.deleted.empty() && done.retained.empty());
  EXPECT_TRUE(exists(chosen.Name));
}

TEST_P(RoutingFunctionCleanup, ThePublicCleanupHoldsTheSitesLeaseAndReleasesIt) {
  ASSERT_TRUE(m_->infra.bucket.ensure(ctx(), target()));
  ASSERT_TRUE(m_->infra.bucket.configure(ctx(), target()));
  auto done = m_->deployer.CleanupRoutingFunctions(ctx());
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->deleted.size(), 2u);
  EXPECT_EQ(done->retained, std::vector<std::string>{currentName_});
  auto lock = s3().HeadObject(ctx(), {.Bucket = bucket_, .Key = naming::mutationLockKeyFor(bucket_)});
  EXPECT_FALSE(lock) << "the lease is released";
}

INSTANTIATE_TEST_SUITE_P(CreateFunctionTags, RoutingFunction, ::testing::Values("apply", "ignore", "refuse"),
                         [](const ::testing::TestParamInfo<std::string>& treatment) {
                           return treatment.param;
                         });
INSTANTIATE_TEST_SUITE_P(CreateFunctionTags, RoutingFunctionCleanup,
                         ::testing::Values("apply", "ignore", "refuse"),
                         [](const ::testing::TestParamInfo<std::string>& treatment) {
                           return treatment.param;
                         });

}  // namespace
}  // namespace vorlis::site
