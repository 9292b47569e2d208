// bootstrap-user when a step fails or the operator interrupts it, through the binary against the
// emulator's faults: after each kind of failure at each change the account is as the message says
// (no key nobody holds, no policy but the site's, the old file and keys in place unless the new file
// was saved), and the next run completes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "naming/site_names.hpp"
#include "support/bootstrap_user_fixture.hpp"

namespace vorlis::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class BootstrapUserFaultsE2E : public BootstrapUserE2E {
 protected:
  void SetUp() override {
    BootstrapUserE2E::SetUp();
    provisionSite();
    user_ = userName();
    oldKey_ = keyInCredentialsFile(credentialsFile()).accessKeyId;
    oldFile_ = fileText(credentialsFile());
    policies_ = inlinePolicies(user_);
    ASSERT_EQ(policies_.size(), 1u);
  }

  // The account after a failed run: only the site's policy; the old file and key, or, when the new
  // file was saved, its key beside at most the old one; never a key that neither file holds.
  void expectConsistent(bool fileReplaced, const std::string& name) {
    EXPECT_EQ(inlinePolicies(user_), policies_) << name;
    EXPECT_EQ(otherPermissions(user_), 0u) << name;
    const std::string fileKey = keyInCredentialsFile(credentialsFile()).accessKeyId;
    if (fileReplaced) {
      EXPECT_NE(fileKey, oldKey_) << name;
      EXPECT_EQ(accessKeys(user_), (std::set<std::string>{oldKey_, fileKey})) << name;
    } else {
      EXPECT_EQ(fileText(credentialsFile()), oldFile_) << name;
      EXPECT_EQ(accessKeys(user_), std::set<std::string>{oldKey_}) << name;
    }
  }

  // The next run completes and leaves exactly the key of the file it saved. A user left with two
  // keys is refused until the operator removes the one the file does not hold, as the refusal asks.
  void expectRerunCompletes(bool twoKeys, const std::string& name) {
    if (twoKeys) {
      const ProcessOutcome refused = bootstrapUser({"--rotate"});
      EXPECT_EQ(refused.status, 1) << name;
      EXPECT_THAT(refused.err, HasSubstr("remove one confirmed-unused key explicitly, then rerun --rotate"))
          << name;
      removeKeysNotInCredentialsFile(user_);
    }
    const ProcessOutcome again = bootstrapUser({"--rotate"});
    ASSERT_EQ(again.status, 0) << name << "\n" << again.out << again.err;
    const RuntimeUserKey now = keyInCredentialsFile(credentialsFile());
    EXPECT_EQ(accessKeys(user_), std::set<std::string>{now.accessKeyId}) << name;
    EXPECT_EQ(inlinePolicies(user_), policies_) << name;
    const ProcessOutcome releases = sourced(credentialsFile(), {"releases"});
    EXPECT_EQ(releases.status, 0) << name << "\n" << releases.err;
    oldKey_ = now.accessKeyId;
    oldFile_ = fileText(credentialsFile());
  }

  std::string user_;
  std::string oldKey_;
  std::string oldFile_;
  std::map<std::string, std::string> policies_;
};

TEST_F(BootstrapUserFaultsE2E, AFailureAtEachChangeLeavesTheAccountAsTheMessageSays) {
  struct Case {
    std::string operation;
    std::string kind;
    std::string message;  // the first line of the error output starts so
    bool fileReplaced;
  };
  const std::vector<Case> cases = {
      {"PutUserPolicy", "error", "IAM bootstrap failed: ", false},
      {"PutUserPolicy", "lose-answer", "IAM bootstrap failed: ", false},
      {"PutUserPolicy", "drop", "IAM bootstrap failed: ", false},
      {"CreateAccessKey", "error", "IAM bootstrap failed: ", false},
      {"CreateAccessKey", "lose-answer", "IAM bootstrap failed: ", false},
      {"CreateAccessKey", "drop", "IAM bootstrap failed: ", false},
      {"DeleteAccessKey", "error",
       "new credentials are saved and verified, but old-key cleanup failed: ", true},
      {"DeleteAccessKey", "drop",
       "new credentials are saved and verified, but old-key cleanup failed: ", true},
  };
  for (const Case& c : cases) {
    const std::string name = c.operation + " " + c.kind;
    // Every attempt of the operation fails, so that no retry gets past the fault.
    control("faults", {{"operation", c.operation}, {"kind", c.kind}, {"count", -1}});
    const ProcessOutcome failed = bootstrapUser({"--rotate"});
    emulator_->runtime().faults().clear();
    EXPECT_EQ(failed.status, 1) << name << "\n" << failed.out << failed.err;
    EXPECT_THAT(failed.err, StartsWith(c.message)) << name;
    expectConsistent(c.fileReplaced, name);
    expectRerunCompletes(c.fileReplaced, name);
  }
}

TEST_F(BootstrapUserFaultsE2E, AFailureWhileANewUserIsMadeLeavesNoKeyAndNoWiderPolicy) {
  struct Case {
    std::string operation;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"CreateUser", "error"},          {"CreateUser", "lose-answer"},      {"PutUserPolicy", "error"},
      {"PutUserPolicy", "lose-answer"}, {"CreateAccessKey", "lose-answer"},
  };
  std::filesystem::create_directory(root_ / "private");
  std::filesystem::permissions(root_ / "private", std::filesystem::perms::owner_all);
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = c.operation + " " + c.kind;
    const std::string user = "vorlis-fresh-" + std::to_string(++n);
    const std::filesystem::path file = root_ / "private" / (user + ".env");
    const std::vector<std::string> extra{"VORLIS_IAM_USER=" + user,
                                         "VORLIS_CREDENTIALS_FILE=" + file.string()};
    control("faults", {{"operation", c.operation}, {"kind", c.kind}, {"count", -1}});
    const ProcessOutcome failed = bootstrapUser({}, extra);
    emulator_->runtime().faults().clear();
    EXPECT_EQ(failed.status, 1) << name << "\n" << failed.out << failed.err;
    EXPECT_THAT(failed.err, StartsWith("IAM bootstrap failed: ")) << name;
    EXPECT_FALSE(std::filesystem::exists(file)) << name;
    // The user may exist; it holds no key, and no policy but the site's (none once restored).
    auto got = iam().GetUser(Context::background(), {.UserName = user});
    if (got) {
      EXPECT_TRUE(accessKeys(user).empty()) << name;
      const auto policies = inlinePolicies(user);
      EXPECT_TRUE(policies.empty() || policies == policies_) << name;
      EXPECT_EQ(otherPermissions(user), 0u) << name;
    }

    const ProcessOutcome again = bootstrapUser({}, extra);
    ASSERT_EQ(again.status, 0) << name << "\n" << again.out << again.err;
    EXPECT_EQ(accessKeys(user), std::set<std::string>{keyInCredentialsFile(file).accessKeyId}) << name;
    EXPECT_EQ(inlinePolicies(user), policies_) << name;
  }
}

TEST_F(BootstrapUserFaultsE2E, AnInterruptAtEachPhaseRunsTheCleanUpsAndTheNextRunCompletes) {
  struct Case {
    std::string operation;  // the request during which SIGINT arrives
    std::string phase;
    std::string message;
    std::string after;  // a later line of the error output
  };
  const std::vector<Case> cases = {
      {"PutUserPolicy", "user and policy", "IAM bootstrap failed: ", ""},
      // The key exists, its secret never arrived: the run removes it although it was cancelled.
      {"CreateAccessKey", "new key", "IAM bootstrap failed: ", ""},
      // Only the proof of the new key invalidates a path in the default mode. The key and policy
      // clean-ups run on their own deadline although the command was cancelled.
      {"CreateInvalidation", "key proof", "credential verification failed before saving: ",
       "The existing credentials file and older keys were not changed.\n"},
  };
  for (const Case& c : cases) {
    const ProcessOutcome stopped = interruptedAt(c.operation, {"--rotate"});
    EXPECT_EQ(stopped.status, 1) << c.phase << "\n" << stopped.out << stopped.err;
    EXPECT_THAT(stopped.err, StartsWith(c.message)) << c.phase;
    EXPECT_THAT(stopped.err, HasSubstr(c.after)) << c.phase;
    EXPECT_THAT(stopped.err, ::testing::Not(HasSubstr("Additionally failed"))) << c.phase;
    expectConsistent(false, c.phase);
    expectRerunCompletes(false, c.phase);
  }
}

TEST_F(BootstrapUserFaultsE2E, AnInterruptedAdministratorDeployCreatesNoKeyAndTheNextRunCompletes) {
  write("index.html", "<!doctype html><h1>interrupted provisioning</h1>\n");
  const std::string rotated = credentialsFile().string();
  resetCounters();
  // Stopped while it uploads the new release's files.
  const ProcessOutcome stopped =
      interruptedAt("PutObject", {"--deploy", "--rotate"}, naming::releasesRootFor(bucket_) + "/");
  EXPECT_EQ(stopped.status, 1) << stopped.out << stopped.err;
  EXPECT_THAT(stopped.err, StartsWith("deploy failed: ")) << stopped.err;
  EXPECT_EQ(requests("CreateAccessKey"), 0u);
  expectConsistent(false, "deploy");

  const ProcessOutcome again = bootstrapUser({"--deploy", "--rotate"});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(fetch("/").second, "<!doctype html><h1>interrupted provisioning</h1>\n");
  EXPECT_EQ(accessKeys(user_), std::set<std::string>{keyInCredentialsFile(rotated).accessKeyId});
}

}  // namespace
}  // namespace vorlis::e2e
