/*
 * Drives bootstrap-user against an emulator and reads back what the command left behind. SetUp
 * starts the emulator and then builds an administrator's IAM client on it, which the query helpers
 * use directly, so their answers do not depend on the program under test. Commands run as child
 * processes, either through the base fixture, through a shell that sources a credentials file, or
 * with a fault that interrupts them midway. A failed IAM query fails the test without throwing,
 * and the helper still returns a value.
 */
#include "support/bootstrap_user_fixture.hpp"

#include <signal.h>

#include <fstream>
#include <future>
#include <sstream>

#include "build_tree.hpp"

namespace vorlis::e2e {

namespace stdfs = std::filesystem;

// The client is built last because its endpoint and keys come from the running emulator; iam()
// dereferences it and so works only between here and TearDown.
void BootstrapUserE2E::SetUp() {
  SiteE2E::SetUp();
  startEmulator();
  iam_ = std::make_unique<aws::iam::Client>(emulatorAdminSetup(*emulator_).clientDependencies());
}

// Drops the client before the base class tears down what it was built on.
void BootstrapUserE2E::TearDown() {
  iam_.reset();
  SiteE2E::TearDown();
}

ProcessOutcome BootstrapUserE2E::bootstrapUser(const std::vector<std::string>& options,
                                               const std::vector<std::string>& extra) {
  std::vector<std::string> args{"bootstrap-user"};
  args.insert(args.end(), options.begin(), options.end());
  return vorlis(args, extra);
}

ProcessOutcome BootstrapUserE2E::sourced(const stdfs::path& file, const std::vector<std::string>& args) {
  // The word after the script becomes $0, so the credentials file is $1 and, after the shift, "$@"
  // is the program and its arguments. With exec the program replaces the shell, and its exit
  // status is the one reported; a file that cannot be sourced ends the chain before the program
  // starts.
  std::vector<std::string> shellArgs{"-c", ". \"$1\" && shift && exec \"$@\"", "sh", file.string(),
                                     (build_tree::buildDir() / "src" / "vorlis").string()};
  shellArgs.insert(shellArgs.end(), args.begin(), args.end());
  // This is the child's entire environment. The file variables and the metadata switch steer the
  // AWS client away from its other credential sources, so a key it uses has to come from the
  // sourced file.
  const std::vector<std::string> env{
      "PATH=/usr/bin:/bin",
      "HOME=" + (root_ / "home").string(),
      "AWS_CONFIG_FILE=" + (root_ / "home" / "no-config").string(),
      "AWS_SHARED_CREDENTIALS_FILE=" + (root_ / "home" / "no-credentials").string(),
      "AWS_EC2_METADATA_DISABLED=true",
      "AWS_ENDPOINT_URL=" + emulator_->httpsEndpoint(),
      "AWS_CA_BUNDLE=" + emulator_->caFile().string(),
  };
  return runProcess("/bin/sh", shellArgs, env, root_ / "home");
}

ProcessOutcome BootstrapUserE2E::interruptedAt(const std::string& operation,
                                               const std::vector<std::string>& options,
                                               const std::string& keyPrefix) {
  std::promise<pid_t> child;
  // The fault has to be installed before the child starts, yet its hook needs the child's pid. The
  // future bridges that gap: a hook that runs early blocks in get() until set_value below. It is
  // shared because the hook is a copyable callable that holds its own copy.
  std::shared_future<pid_t> childPid = child.get_future().share();
  awsemu::Fault fault;
  fault.operation = operation;
  fault.keyPrefix = keyPrefix;
  fault.kind = awsemu::FaultKind::kLoseAnswer;
  fault.afterHook = [childPid] { ::kill(childPid.get(), SIGINT); };
  emulator_->runtime().faults().add(std::move(fault));
  std::vector<std::string> args{"bootstrap-user"};
  args.insert(args.end(), options.begin(), options.end());
  ChildProcess run(build_tree::buildDir() / "src" / "vorlis", args, environmentWith(adminKey(), {}), root_);
  child.set_value(run.pid());
  ProcessOutcome outcome = run.wait();
  // Cleared only after the child has ended, so that later commands in the same test run without
  // the fault.
  emulator_->runtime().faults().clear();
  return outcome;
}

// Takes the text between the quotes: a line export VORLIS_IAM_USER='site-a' gives site-a. Without
// such a line, or without the file, the result is empty.
std::string BootstrapUserE2E::userName() const {
  const std::string text = fileText(credentialsFile_);
  const std::string start = "export VORLIS_IAM_USER='";
  const auto at = text.find(start);
  if (at == std::string::npos) return {};
  const auto from = at + start.size();
  return text.substr(from, text.find('\'', from) - from);
}

std::set<std::string> BootstrapUserE2E::accessKeys(const std::string& user) {
  auto listed = iam().ListAccessKeys(Context::background(), {.UserName = user});
  EXPECT_TRUE(listed) << listed.error().message();
  std::set<std::string> ids;
  if (listed) {
    for (const auto& key : listed->AccessKeyMetadata)
      ids.insert(key.AccessKeyId);
  }
  return ids;
}

std::map<std::string, std::string> BootstrapUserE2E::inlinePolicies(const std::string& user) {
  const Context ctx = Context::background();
  std::map<std::string, std::string> policies;
  auto names = iam().ListUserPolicies(ctx, {.UserName = user});
  EXPECT_TRUE(names) << names.error().message();
  if (!names) return policies;
  for (const std::string& name : names->PolicyNames) {
    auto got = iam().GetUserPolicy(ctx, {.UserName = user, .PolicyName = name});
    EXPECT_TRUE(got) << got.error().message();
    if (got) policies[name] = got->PolicyDocument;
  }
  return policies;
}

std::size_t BootstrapUserE2E::otherPermissions(const std::string& user) {
  const Context ctx = Context::background();
  auto attached = iam().ListAttachedUserPolicies(ctx, {.UserName = user});
  auto groups = iam().ListGroupsForUser(ctx, {.UserName = user});
  EXPECT_TRUE(attached && groups);
  // A failed listing counts as one, so that it can never pass for a user without other
  // permissions.
  return (attached ? attached->AttachedPolicies.size() : 1) + (groups ? groups->Groups.size() : 1);
}

void BootstrapUserE2E::removeKeysNotInCredentialsFile(const std::string& user) {
  const std::string kept = keyInCredentialsFile(credentialsFile_).accessKeyId;
  for (const std::string& id : accessKeys(user)) {
    if (id == kept) continue;
    const Status removed =
        iam().DeleteAccessKey(Context::background(), {.UserName = user, .AccessKeyId = id});
    EXPECT_TRUE(removed) << removed.error().message();
  }
}

std::string BootstrapUserE2E::fileText(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vorlis::e2e
