// credential_process: the command runs through the shell, its JSON output becomes credentials,
// neither its output nor a secret ever reaches an error text, and an ended token ends the command
// together with everything it started.

#include "aws/credentials/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vorlis::aws {
namespace {

constexpr std::string_view kSecret = "procSecretDoNotPrint0123456789";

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

// While it lives, orphans of the commands below become this process's children, so that the test
// can wait for them.
class Subreaper {
 public:
  Subreaper() : on_(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) {}
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;
  ~Subreaper() {
    if (on_) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  bool on() const { return on_; }

 private:
  bool on_;
};

TEST(CredentialProcess, AnEndedContextEndsTheCommandAndWhatItStarted) {
  Context ctx = Context::background().withCancel();
  ctx.cancel();
  auto creds = runCredentialProcess(ctx, "sleep 30", "dev");
  ASSERT_FALSE(creds);
  EXPECT_TRUE(is(creds.error(), ErrCanceled)) << creds.error().message();

  Context deadline = Context::background().withTimeout(std::chrono::milliseconds(100));
  creds = runCredentialProcess(deadline, "sleep 30", "dev");
  ASSERT_FALSE(creds);
  EXPECT_TRUE(is(creds.error(), ErrDeadlineExceeded)) << creds.error().message();

  // The command starts a child of its own, which holds our standard error, reports that child's id
  // through a FIFO and waits for it; the token ends once the id has arrived. The child must be gone
  // with the shell, ended by a signal, not left to finish its 30 seconds.
  Subreaper reaper;
  if (!reaper.on()) GTEST_SKIP() << "cannot become a child subreaper: errno " << errno;
  const std::filesystem::path fifo =
      std::filesystem::temp_directory_path() / fmt::format("vorlis-credproc-{}.fifo", ::getpid());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << errno;
  Context cancellable = Context::background().withCancel();
  pid_t grandchild = 0;
  std::thread watcher([&] {
    std::ifstream in(fifo);  // opens once the command opens the FIFO for writing
    in >> grandchild;
    cancellable.cancel();
  });
  creds =
      runCredentialProcess(cancellable, fmt::format("sleep 30 & echo $! > '{}'; wait", fifo.string()), "dev");
  // Should the command never have opened the FIFO, the watcher's open returns now.
  if (int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); unblock >= 0) ::close(unblock);
  watcher.join();
  std::filesystem::remove(fifo);
  ASSERT_FALSE(creds);
  EXPECT_TRUE(is(creds.error(), ErrCanceled)) << creds.error().message();
  ASSERT_GT(grandchild, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(grandchild, &status, 0), grandchild) << errno;
  EXPECT_TRUE(WIFSIGNALED(status)) << "the command's child ran to its end: status " << status;
}

}  // namespace
}  // namespace vorlis::aws
