// A new access key that never becomes usable: bootstrap-user gives it 60 seconds on its clock, then
// deletes it, restores the prior policy and leaves the old file and key alone; when the key cannot be
// deleted either, the policy is not restored and the run says why. The command runs in-process here,
// against the emulator, with a clock that moves on at each of its pauses, so that the minute passes
// at once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/bootstrap_user.hpp"
#include "core/time.hpp"
#include "support/bootstrap_user_fixture.hpp"

namespace vorlis::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class BootstrapUserWaitE2E : public BootstrapUserE2E {
 protected:
  // `bootstrap-user --rotate` in this process, its minute on a clock of its own.
  ProcessOutcome rotateInProcess() {
    cli::BootstrapUserSetup setup;
    setup.env = commandEnvironment();
    setup.service.loadAws = [this](const Context&, std::string_view) -> Result<site::AwsSetup> {
      return emulatorAdminSetup(*emulator_);
    };
    setup.service.clock = std::make_shared<ManualClock>();
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    const std::vector<std::string> args{"--rotate"};
    const int status = cli::runBootstrapUserWith(Context::background(), args, {in, out, err}, setup);
    return {status, out.str(), err.str()};
  }
};

TEST_F(BootstrapUserWaitE2E, AKeyNeverUsableWithinTheMinuteIsRemovedOrReported) {
  provisionSite();
  const std::string user = userName();
  const std::string oldKey = keyInCredentialsFile(credentialsFile()).accessKeyId;
  const std::string oldFile = fileText(credentialsFile());
  const auto policies = inlinePolicies(user);
  ASSERT_EQ(policies.size(), 1u);
  // The policy before each run: narrower than the site's, so that its restoration shows.
  nlohmann::json narrowedDocument = nlohmann::json::parse(policies.begin()->second);
  narrowedDocument["Statement"].erase(narrowedDocument["Statement"].size() - 1);
  const std::map<std::string, std::string> narrowed{{policies.begin()->first, narrowedDocument.dump()}};

  struct Case {
    std::string name;
    bool keyUndeletable;
    std::vector<std::string> lines;  // in the error output, besides the first
  };
  const std::vector<Case> cases = {
      {"removed", false, {"The existing credentials file and older keys were not changed.\n"}},
      {"undeletable",
       true,
       {"Additionally failed to remove the unverified new access key: ",
        "The restrictive vorlis runtime policy was confirmed and retained because access-key cleanup was not "
        "confirmed.\n",
        "The existing credentials file and older keys were not changed.\n"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(iam().PutUserPolicy(Context::background(), {.UserName = user,
                                                            .PolicyName = narrowed.begin()->first,
                                                            .PolicyDocument = narrowed.begin()->second}));
    control("iam/settings", {{"key_propagation_seconds", 3600}});
    if (c.keyUndeletable)
      control("faults", {{"operation", "DeleteAccessKey"}, {"kind", "error"}, {"count", -1}});
    const ProcessOutcome failed = rotateInProcess();
    emulator_->runtime().faults().clear();
    control("iam/settings", {{"key_propagation_seconds", 0}});

    EXPECT_EQ(failed.status, 1) << c.name << "\n" << failed.out << failed.err;
    EXPECT_THAT(failed.err, StartsWith("credential verification failed before saving: ")) << c.name;
    for (const std::string& line : c.lines)
      EXPECT_THAT(failed.err, HasSubstr(line)) << c.name;
    if (!c.keyUndeletable) {
      EXPECT_THAT(failed.err, Not(HasSubstr("Additionally failed"))) << c.name;
    }
    EXPECT_EQ(fileText(credentialsFile()), oldFile) << c.name;
    // Restored only when the new key is gone; otherwise the site's policy stays.
    EXPECT_EQ(inlinePolicies(user), c.keyUndeletable ? policies : narrowed) << c.name;
    const std::set<std::string> keys = accessKeys(user);
    EXPECT_TRUE(keys.contains(oldKey)) << c.name;
    EXPECT_EQ(keys.size(), c.keyUndeletable ? 2u : 1u) << c.name;
  }

  // Once the operator removed the key that was left, as the next run asks, that run completes.
  const ProcessOutcome refused = bootstrapUser({"--rotate"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("remove one confirmed-unused key explicitly")) << refused.err;
  removeKeysNotInCredentialsFile(user);
  const ProcessOutcome again = bootstrapUser({"--rotate"});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(accessKeys(user), std::set<std::string>{keyInCredentialsFile(credentialsFile()).accessKeyId});
  EXPECT_EQ(inlinePolicies(user), policies);
}

}  // namespace
}  // namespace vorlis::e2e
