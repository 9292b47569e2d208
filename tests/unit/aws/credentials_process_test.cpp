// credential_process: the command runs through the shell, its JSON output becomes credentials,
// and neither its output nor a secret ever reaches an error text.

#include "aws/credentials_process.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace vorlis::aws {
namespace {

// Runs credential helper commands through a real shell and checks the credentials or the error
// that comes back. Most commands are built by printfCommand, so the test controls the exact bytes
// the parser receives. One secret constant is used both in the successful output and in several
// failing ones, which lets the failure table search error texts for it. The remaining tests cover
// the parser on its own and contexts that end before the command does.
constexpr std::string_view kSecret = "procSecretDoNotPrint0123456789";

// The JSON is passed as an argument to %s, so percent signs and backslashes in it stay literal. It
// sits between single quotes, so the JSON itself must not contain one.
std::string printfCommand(std::string_view json) {
  return "printf '%s' '" + std::string(json) + "'";
}

TEST(CredentialProcess, RunsThroughTheShellAndParsesVersion1) {
  std::string json = R"({"Version": 1, "AccessKeyId": "AKIDPROC", "SecretAccessKey": ")" +
                     std::string(kSecret) +
                     R"(", "SessionToken": "tok", "Expiration": "2030-01-02T03:04:05Z"})";
  // A pipe proves the shell runs the command.
  auto creds = runCredentialProcess(Context::background(), printfCommand(json) + " | cat", "dev");
  ASSERT_TRUE(creds) << creds.error().message();
  EXPECT_EQ(creds->accessKeyId, "AKIDPROC");
  EXPECT_EQ(creds->secretAccessKey, kSecret);
  EXPECT_EQ(creds->sessionToken, "tok");
  ASSERT_TRUE(creds->expiration);
  // 2030-01-02T00:00:00Z is 1893542400, and 03:04:05 adds 11045 seconds.
  EXPECT_EQ(creds->expiration->unixSeconds(), 1893553445);
}

TEST(CredentialProcess, LongTermKeysHaveNoExpiry) {
  auto creds =
      parseCredentialProcessOutput(R"({"Version":1,"AccessKeyId":"AKID","SecretAccessKey":"s"})", "dev");
  ASSERT_TRUE(creds) << creds.error().message();
  EXPECT_TRUE(creds->sessionToken.empty());
  EXPECT_FALSE(creds->expiration);
}

TEST(CredentialProcess, FailuresNameTheProfileAndNeverTheOutput) {
  std::string secretJson =
      R"({"Version": 2, "AccessKeyId": "AKID", "SecretAccessKey": ")" + std::string(kSecret) + "\"}";
  struct Case {
    std::string name;
    std::string command;
    std::string wantText;
  };
  // The first case prints version 2 as well as exiting with 3, so it also fixes that the exit
  // status is what gets reported. In the killed case $$ is the shell's own process id, so the
  // shell dies from a signal and has no exit status.
  const std::vector<Case> cases = {
      {"non-zero exit", printfCommand(secretJson) + "; exit 3", "exited with status 3"},
      {"wrong version", printfCommand(secretJson), "Version"},
      {"not JSON", "printf '" + std::string(kSecret) + "'", "not a JSON object"},
      {"missing secret", printfCommand(R"({"Version":1,"AccessKeyId":"AKID"})"), "SecretAccessKey"},
      {"bad expiration",
       printfCommand(R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":")" + std::string(kSecret) +
                     R"(","Expiration":"tomorrow"})"),
       "Expiration"},
      {"killed", "kill -9 $$", "killed"},
      {"output too large", "head -c 70000 /dev/zero | tr '\\0' x", "exceeds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto creds = runCredentialProcess(Context::background(), c.command, "build-profile");
    ASSERT_FALSE(creds);
    const std::string& text = creds.error().message();
    EXPECT_NE(text.find("\"build-profile\""), std::string::npos) << text;
    EXPECT_NE(text.find(c.wantText), std::string::npos) << text;
    EXPECT_EQ(text.find(kSecret), std::string::npos) << "the error text leaks the secret";
  }
}

TEST(CredentialProcess, AnEndedContextKillsTheCommand) {
  Context ctx = Context::background().withCancel();
  ctx.cancel();
  // The context has already ended here, whereas the deadline below passes while the command is
  // still sleeping.
  auto creds = runCredentialProcess(ctx, "sleep 30", "dev");
  ASSERT_FALSE(creds);
  EXPECT_TRUE(is(creds.error(), ErrCanceled)) << creds.error().message();

  Context deadline = Context::background().withTimeout(std::chrono::milliseconds(100));
  creds = runCredentialProcess(deadline, "sleep 30", "dev");
  ASSERT_FALSE(creds);
  EXPECT_TRUE(is(creds.error(), ErrDeadlineExceeded)) << creds.error().message();
}

}  // namespace
}  // namespace vorlis::aws
