/*
 * Connects the bootstrap service under test to the emulated AWS and gives both one time. SetUp
 * wraps the emulator's clock and builds an administrator's IAM client; service() hands that clock
 * to each new Service, so the service's waits advance the emulator too. The other helpers go to
 * the emulator directly, which lets tests compare what is stored with what the service reports.
 * The list readers record a failed request as a test failure and return an empty list.
 */
#include "support/bootstrap_fixture.hpp"

#include "aws/cloudfront/client.hpp"
#include "support/cloudfront_site.hpp"

namespace vorlis::bootstrap::testing {

Time EmulatorClock::now() const {
  return Time::fromSystem(clock_.now());
}

Status EmulatorClock::sleep(const Context& ctx, Time::Duration duration) const {
  const int n = ++sleeps_;
  // The hook runs before the context check, so a hook that cancels the context stops this very
  // sleep. Cancelling at n == 2 means only the first sleep has moved the clock.
  if (onSleep) onSleep(n);
  VORLIS_TRY(ctx.check());
  clock_.advance(std::chrono::duration_cast<awsemu::Clock::Duration>(duration));
  return {};
}

void BootstrapTest::SetUp() {
  DeployTest::SetUp();
  emulatorClock_ = std::make_shared<EmulatorClock>(site().runtime().clock());
  iam_ = std::make_unique<aws::iam::Client>(
      site().awsSetup(site::testing::credentialsOf(site::testing::Caller::kAdmin)).clientDependencies());
}

std::unique_ptr<Service> BootstrapTest::service() {
  // The clock and progress objects are shared by all services of one test, so the sleep count
  // carries on from one service to the next.
  auto built =
      Service::New(ctx(), serviceProgress_, config(),
                   {.loadAws = site().loader(site::testing::Caller::kAdmin), .clock = emulatorClock_});
  EXPECT_TRUE(built) << built.error().message();
  return built ? std::move(*built) : nullptr;
}

nlohmann::json BootstrapTest::control(std::string_view route, const nlohmann::json& body) {
  return site::testing::emulatorControl(site(), route, body);
}

std::vector<std::string> BootstrapTest::keysOf(const std::string& user) {
  std::vector<std::string> ids;
  auto keys = iam().ListAllAccessKeys(ctx(), user);
  EXPECT_TRUE(keys) << keys.error().message();
  if (keys) {
    for (const auto& key : *keys)
      ids.push_back(key.AccessKeyId);
  }
  return ids;
}

std::vector<std::string> BootstrapTest::inlinePoliciesOf(const std::string& user) {
  auto names = iam().ListAllUserPolicies(ctx(), user);
  EXPECT_TRUE(names) << names.error().message();
  return names ? *names : std::vector<std::string>{};
}

std::vector<std::string> BootstrapTest::cloudFrontTags(const std::string& arn) {
  auto m = features(site::testing::Caller::kAdmin, site::testing::Rights::kRuntime);
  auto tags = m->site.cloudfront().ListTagsForResource(ctx(), {.Resource = arn});
  EXPECT_TRUE(tags) << tags.error().message();
  std::vector<std::string> pairs;
  if (tags) {
    for (const auto& tag : tags->Tags.Items)
      pairs.push_back(tag.Key + "=" + tag.Value);
  }
  return pairs;
}

void BootstrapTest::createUser(const std::string& name, const std::string& path,
                               std::vector<aws::iam::Tag> tags) {
  auto created = iam().CreateUser(ctx(), {.Path = path, .UserName = name, .Tags = std::move(tags)});
  ASSERT_TRUE(created) << created.error().message();
}

}  // namespace vorlis::bootstrap::testing
