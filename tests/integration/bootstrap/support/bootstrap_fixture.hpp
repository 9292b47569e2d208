#pragma once
// The fixture of the bootstrap service's tests: a site provisioned by the site manager in the
// emulator (see tests/integration/site/support/deploy_fixture.hpp), the bootstrap service of its
// administrator, and the emulator's IAM as the administrator sees it. The service's clock is the
// emulator's own: a wait of the service moves the emulator's time, so IAM's key propagation delay
// passes on the clock the service measures its deadline with.
//
//   class MyTest : public bootstrap::testing::BootstrapTest {};
//   TEST_F(MyTest, Something) {
//     provision();
//     bootstrap::BootstrapResult r;
//     ASSERT_TRUE(service()->Bootstrap(ctx(), "", false, r));
//     EXPECT_EQ(keysOf(r.UserName), std::vector<std::string>{r.AccessKeyID});
//   }

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "aws/iam.hpp"
#include "bootstrap/service.hpp"
#include "support/deploy_fixture.hpp"

namespace vorlis::bootstrap::testing {

// The emulator's clock as a product clock: a sleep moves the emulator's time forward at once.
class EmulatorClock final : public Clock {
 public:
  explicit EmulatorClock(awsemu::Clock& clock) : clock_(clock) {}
  Time now() const override;
  Status sleep(const Context& ctx, Time::Duration duration) const override;

  // Runs before each sleep with its number (from 1).
  std::function<void(int)> onSleep;
  int sleeps() const { return sleeps_.load(); }

 private:
  awsemu::Clock& clock_;
  mutable std::atomic<int> sleeps_{0};
};

class BootstrapTest : public site::testing::DeployTest {
 protected:
  void SetUp() override;

  // A new service of the administrator (as the command makes one per run).
  std::unique_ptr<Service> service();
  aws::iam::Client& iam() { return *iam_; }
  nlohmann::json control(std::string_view route, const nlohmann::json& body = nlohmann::json::object());

  // The user's access key ids in IAM's order.
  std::vector<std::string> keysOf(const std::string& user);
  // The user's inline policies by name, as IAM returns them.
  std::vector<std::string> inlinePoliciesOf(const std::string& user);
  // The tags of a CloudFront resource as key=value.
  std::vector<std::string> cloudFrontTags(const std::string& arn);
  // A user made by hand with `path` and `tags`, no permission.
  void createUser(const std::string& name, const std::string& path, std::vector<aws::iam::Tag> tags);

  std::shared_ptr<EmulatorClock> emulatorClock_;
  std::shared_ptr<CapturingProgress> serviceProgress_ = std::make_shared<CapturingProgress>();
  std::unique_ptr<aws::iam::Client> iam_;
};

}  // namespace vorlis::bootstrap::testing
