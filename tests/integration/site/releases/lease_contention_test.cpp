// Several processes race for the release mutation lease of one site: exactly one holds it, every
// other one is refused at once, naming the holder. The contenders are this test binary run again
// (the disabled test below), each a separate process with the product's own environment-based AWS
// setup, pointed at the emulator of the parent test.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time_text.hpp"
#include "site/features.hpp"
#include "site/releases/lease.hpp"
#include "support/lease_fixture.hpp"

extern char** environ;

namespace vorlis::site {
namespace {

using namespace std::chrono_literals;

// What a contender prints for the parent begins with this; everything else is test output.
constexpr std::string_view kReport = "contender: ";
constexpr const char* kContenderVariable = "VORLIS_TEST_LEASE_CONTENDER_BUCKET";
constexpr int kContenders = 4;

// One contender process with a line protocol on its standard input and output.
class Contender {
 public:
  Contender() = default;
  Contender(const Contender&) = delete;
  Contender& operator=(const Contender&) = delete;
  ~Contender() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
  }

  bool start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
      posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> argv;
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
      envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (spawned != 0) pid_ = -1;
    return spawned == 0;
  }

  bool send(std::string_view line) {
    std::string text = std::string(line) + "\n";
    return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // The next report line (without its prefix) before the deadline; nullopt at the end of the
  // output or when the deadline passes.
  std::optional<std::string> report(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (line.starts_with(kReport)) return line.substr(kReport.size());
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The exit status once the process has ended; -1 when it did not exit normally.
  int wait() {
    int status = 0;
    const pid_t waited = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (waited < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

std::string selfPath() {
  std::vector<char> path(4096);
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  return n > 0 ? std::string(path.data(), static_cast<std::size_t>(n)) : std::string();
}

// The parent's environment without any AWS or vorlis setting, plus the contender's own: the
// emulator's endpoint and CA, the main account's administrator, and no shared AWS files.
std::vector<std::string> contenderEnvironment(awsemu::Emulator& emulator, const std::string& bucket) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("AWS_") || entry.starts_with("VORLIS_") || entry.starts_with("PLOVIK_") ||
        entry.starts_with("GTEST_")) {
      continue;
    }
    env.emplace_back(entry);
  }
  const aws::Credentials admin = testing::credentialsOf(testing::Caller::kAdmin);
  env.push_back("AWS_ENDPOINT_URL=" + emulator.httpsEndpoint());
  env.push_back("AWS_CA_BUNDLE=" + emulator.caFile().string());
  env.push_back("AWS_ACCESS_KEY_ID=" + admin.accessKeyId);
  env.push_back("AWS_SECRET_ACCESS_KEY=" + admin.secretAccessKey);
  env.push_back("AWS_CONFIG_FILE=/nonexistent/vorlis-test-config");
  env.push_back("AWS_SHARED_CREDENTIALS_FILE=/nonexistent/vorlis-test-credentials");
  env.push_back("AWS_EC2_METADATA_DISABLED=true");
  env.push_back(std::string(kContenderVariable) + "=" + bucket);
  return env;
}

class LeaseContentionTest : public testing::LeaseTest {};

TEST_F(LeaseContentionTest, ExactlyOneOfSeveralProcessesHoldsTheLease) {
  const std::vector<std::string> args = {selfPath(), "--gtest_also_run_disabled_tests",
                                         "--gtest_filter=LeaseContenderProcess.DISABLED_Run"};
  const std::vector<std::string> env = contenderEnvironment(site().emulator(), bucket_);
  const auto deadline = std::chrono::steady_clock::now() + 60s;

  std::vector<std::unique_ptr<Contender>> contenders;
  for (int i = 0; i < kContenders; ++i) {
    contenders.push_back(std::make_unique<Contender>());
    ASSERT_TRUE(contenders.back()->start(args, env)) << std::strerror(errno);
  }
  // All are ready (identity read, about to acquire) before any of them starts.
  for (auto& c : contenders)
    ASSERT_EQ(c->report(deadline), "ready");
  resetCounters();
  for (auto& c : contenders)
    ASSERT_TRUE(c->send("go"));

  std::vector<std::string> results;
  Contender* holder = nullptr;
  std::string holderOwner;
  for (auto& c : contenders) {
    auto result = c->report(deadline);
    ASSERT_TRUE(result) << "a contender gave no result";
    if (result->starts_with("acquired ")) {
      ASSERT_EQ(holder, nullptr) << "two contenders hold the lease";
      holder = c.get();
      holderOwner = result->substr(std::string_view("acquired ").size());
    }
    results.push_back(*result);
  }
  ASSERT_NE(holder, nullptr) << "no contender holds the lease";

  auto stored = lock();
  ASSERT_TRUE(stored);
  auto held = decodeReleaseMutationLease(stored->Body);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->Owner, holderOwner);
  const std::string refusal =
      fmt::format("refused another release mutation is in progress (lease owner {}, expires {})", holderOwner,
                  formatRFC3339(held->ExpiresAt));
  for (const std::string& result : results) {
    if (!result.starts_with("acquired ")) {
      EXPECT_EQ(result, refusal);
    }
  }
  // One create-only attempt each, and no takeover.
  EXPECT_EQ(requests("PutObject"), static_cast<std::uint64_t>(kContenders));
  EXPECT_EQ(requests("DeleteObject"), 0u);

  ASSERT_TRUE(holder->send("release"));
  EXPECT_EQ(holder->report(deadline), "released");
  for (auto& c : contenders)
    EXPECT_EQ(c->wait(), 0);
  EXPECT_FALSE(lock());
}

// A contender: reads its identity, reports "ready", waits for "go", acquires the lease and reports
// "acquired <owner>" or "refused <message>"; a holder then waits for "release", releases and reports
// "released". It runs only as a child of the test above.
TEST(LeaseContenderProcess, DISABLED_Run) {
  const char* bucket = std::getenv(kContenderVariable);
  ASSERT_NE(bucket, nullptr) << "runs as a child of LeaseContentionTest only";
  const Context ctx = Context::background().withTimeout(60s);
  config::Config cfg;
  cfg.Domain = "example.com";
  cfg.CanonicalDomain = "example.com";
  cfg.Region = "us-east-1";
  auto m = testing::featuresOf(SiteContext::New(ctx, nullptr, cfg));
  ASSERT_TRUE(m) << m.error().message();
  auto identity = (*m)->site.accountIdentity(ctx);
  ASSERT_TRUE(identity) << identity.error().message();

  const auto say = [](std::string_view line) { std::cout << kReport << line << std::endl; };
  std::string line;
  say("ready");
  ASSERT_TRUE(std::getline(std::cin, line) && line == "go");
  auto lease = (*m)->leases.acquireReleaseMutationLease(
      ctx, SiteTarget(AccountID(identity->accountID), Partition(identity->partition), BucketName(bucket)));
  if (!lease) {
    say("refused " + lease.error().message());
    return;
  }
  say("acquired " + lease->lease().owner());
  ASSERT_TRUE(std::getline(std::cin, line) && line == "release");
  lease->release();
  say("released");
}

}  // namespace
}  // namespace vorlis::site
