// The release mutation lease through the vorlis binary, with a runtime IAM user's own keys: a run
// interrupted at its lock write leaves no lock behind; a killed run's lock is removed with `vorlis
// unlock` naming the owner its refusal showed, and unlock refuses every other lock; a holder whose
// lock is removed under it stops at its next fence without activating anything; and a lost answer on
// the fence's lock HeadObject is asked again, not taken for a lost lease.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "awsemu/core/faults.hpp"
#include "build_tree.hpp"
#include "core/time.hpp"
#include "core/time_text.hpp"
#include "naming/site_names.hpp"
#include "site/releases/lease.hpp"
#include "support/denial_recorder.hpp"
#include "support/site_e2e.hpp"

namespace vorlis::e2e {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kVorlis = build_tree::buildDir() / "src" / "vorlis";
constexpr std::string_view kOtherOwner = "0123456789abcdef0123456789abcdef";

class LeaseE2E : public SiteE2E {
 protected:
  void provision() {
    startEmulator(0, denials_.assembly());
    provisionSite();
    key_ = runtimeUser();
    ASSERT_FALSE(key_.accessKeyId.empty());
    (void)denials_.take();
  }

  std::string lockKey() const { return naming::mutationLockKeyFor(bucket_); }
  std::string activeRelease() {
    const std::string path = originPath();
    return path.substr(path.rfind('/') + 1);
  }
  aws::s3::PutObjectOutput putLock(const std::string& body) {
    auto put = s3().PutObject(Context::background(),
                              {.Bucket = bucket_, .Key = lockKey(), .Body = aws::http::Body::bytes(body)});
    EXPECT_TRUE(put) << put.error().message();
    return put ? *put : aws::s3::PutObjectOutput{};
  }
  std::string lockOwner() {
    auto lease = site::decodeReleaseMutationLease(body(lockKey()));
    EXPECT_TRUE(lease) << lease.error().message();
    return lease ? lease->Owner : std::string();
  }

  // The pid of a `vorlis` child, for the hooks of the faults it runs into.
  struct Child {
    std::promise<pid_t> started;
    std::shared_future<pid_t> pid = started.get_future().share();
  };

  // `vorlis <args>` with the runtime user's key while `faults` are in place.
  ProcessOutcome runWith(const std::vector<std::string>& args, Child& child,
                         std::vector<awsemu::Fault> faults) {
    for (awsemu::Fault& f : faults)
      emulator_->runtime().faults().add(std::move(f));
    ChildProcess run(kVorlis, args, environmentWith(key_, {}), root_);
    child.started.set_value(run.pid());
    ProcessOutcome outcome = run.wait();
    emulator_->runtime().faults().clear();
    return outcome;
  }

  awsemu::Fault faultOn(std::string operation, std::string keyPrefix, awsemu::FaultKind kind) {
    awsemu::Fault f;
    f.operation = std::move(operation);
    f.keyPrefix = std::move(keyPrefix);
    f.kind = kind;
    return f;
  }

  DenialRecorder denials_;
  RuntimeUserKey key_;
};

// The command line in the refusal's second line: "... with `vorlis unlock --yes <owner>`".
std::vector<std::string> unlockCommandIn(const std::string& refusal) {
  const auto open = refusal.find("`vorlis ");
  const auto close = refusal.find('`', open + 1);
  if (open == std::string::npos || close == std::string::npos) return {};
  std::istringstream words(refusal.substr(open + 8, close - open - 8));
  std::vector<std::string> args;
  for (std::string word; words >> word;)
    args.push_back(word);
  return args;
}

TEST_F(LeaseE2E, AnInterruptAtTheLockWriteLeavesNoLockForTheNextRun) {
  provision();
  const struct {
    const char* name;
    awsemu::FaultKind kind;
    bool afterCommit;
  } cases[] = {
      // The write is held up after the interrupt and lands afterwards.
      {"held up", awsemu::FaultKind::kDelay, false},
      // The write is stored, the interrupt comes, and its answer is lost.
      {"answer lost", awsemu::FaultKind::kLoseAnswer, true},
  };
  int edit = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("index.html", fmt::format("<h1>edit {}</h1>", ++edit));
    auto child = std::make_shared<Child>();
    auto landed = std::make_shared<std::promise<void>>();
    awsemu::Fault fault = faultOn("PutObject", lockKey(), c.kind);
    // Held back until the interrupt must have been seen, also on a busy machine.
    fault.delay = 2s;
    if (c.afterCommit) {
      fault.afterHook = [child, landed] {
        ::kill(child->pid.get(), SIGINT);
        landed->set_value();
        std::this_thread::sleep_for(2s);
      };
    } else {
      fault.hook = [child] { ::kill(child->pid.get(), SIGINT); };
      fault.afterHook = [landed] { landed->set_value(); };
    }
    const ProcessOutcome stopped = runWith({"upload"}, *child, {fault});
    EXPECT_EQ(stopped.status, 1) << stopped.out << stopped.err;
    EXPECT_EQ(stopped.err, "upload failed: acquire release mutation lease: interrupted: context canceled\n");
    ASSERT_EQ(landed->get_future().wait_for(60s), std::future_status::ready);
    EXPECT_FALSE(exists(lockKey()));

    const ProcessOutcome next = vorlis({"upload"}, key_);
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(fetch("/").second, fmt::format("<h1>edit {}</h1>", edit));
  }
  EXPECT_TRUE(denials_.take().empty());
}

// A run killed while it holds the lease cannot release it: the next run is refused, naming the
// owner and the way out, and the command it names removes the lock with the runtime user's key,
// sending nothing but reads and one conditional delete, none of them denied.
TEST_F(LeaseE2E, AKilledRunsLockIsRemovedByTheUnlockItsRefusalNames) {
  provision();
  write("index.html", "<h1>after the kill</h1>");
  Child child;
  awsemu::Fault fault =
      faultOn("PutObject", naming::releasesRootFor(bucket_) + "/", awsemu::FaultKind::kDelay);
  fault.delay = 2s;
  fault.hook = [&child] { ::kill(child.pid.get(), SIGKILL); };
  const ProcessOutcome killed = runWith({"upload"}, child, {fault});
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
  ASSERT_TRUE(exists(lockKey()));
  auto lease = site::decodeReleaseMutationLease(body(lockKey()));
  ASSERT_TRUE(lease) << lease.error().message();

  const ProcessOutcome refused = vorlis({"upload"}, key_);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            fmt::format("upload failed: another release mutation is in progress (lease owner {0}, "
                        "expires {1})\nif that run is gone, remove its lock with `vorlis unlock "
                        "--yes {0}`\n",
                        lease->Owner, formatRFC3339(lease->ExpiresAt)));
  const std::vector<std::string> unlock = unlockCommandIn(refused.err);
  ASSERT_EQ(unlock, (std::vector<std::string>{"unlock", "--yes", lease->Owner}));

  resetCounters();
  const ProcessOutcome unlocked = vorlis(unlock, key_);
  ASSERT_EQ(unlocked.status, 0) << unlocked.out << unlocked.err;
  EXPECT_EQ(unlocked.out, fmt::format("Removed release mutation lease of owner {} (expires {})\n",
                                      lease->Owner, formatRFC3339(lease->ExpiresAt)));
  EXPECT_EQ(unlocked.err, "");
  EXPECT_FALSE(exists(lockKey()));
  EXPECT_TRUE(denials_.take().empty());
  EXPECT_EQ(requests("DeleteObject"), 1u);
  for (const char* change : {"PutObject", "CopyObject", "DeleteObjects", "PutBucketPolicy",
                             "UpdateDistribution", "CreateInvalidation"})
    EXPECT_EQ(requests(change), 0u) << change;

  const ProcessOutcome next = vorlis({"upload"}, key_);
  ASSERT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_EQ(fetch("/").second, "<h1>after the kill</h1>");
  EXPECT_TRUE(denials_.take().empty());
}

TEST_F(LeaseE2E, UnlockRemovesNothingButTheLockOfTheOwnerNamed) {
  provision();
  const std::string named = "fedcba9876543210fedcba9876543210";
  const Time expiry = SystemClock().now().add(1h);
  const std::string otherLock = *site::encodeReleaseMutationLease({std::string(kOtherOwner), expiry});
  const struct {
    const char* name;
    std::string lock;  // none when empty
    std::string err;
  } cases[] = {
      {"no lock", "",
       fmt::format("unlock failed: no release mutation lease is held on bucket \"{}\"\n", bucket_)},
      {"another owner's lock", otherLock,
       fmt::format(
           "unlock failed: refusing to remove the release mutation lease of owner {} (expires {}): it is "
           "not \"{}\"\n",
           kOtherOwner, formatRFC3339(expiry), named)},
      {"a malformed lock", fmt::format(R"({{"owner":"{}","expires_at":"soon"}})", named),
       "unlock failed: release mutation lease is malformed; inspect it before manual removal\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string version = c.lock.empty() ? "" : putLock(c.lock).VersionId;
    resetCounters();
    const ProcessOutcome refused = vorlis({"unlock", "--yes", named}, key_);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, c.err);
    EXPECT_EQ(requests("DeleteObject"), 0u);
    if (c.lock.empty()) {
      EXPECT_FALSE(exists(lockKey()));
    } else {
      auto stored = s3().GetObject(Context::background(), {.Bucket = bucket_, .Key = lockKey()});
      ASSERT_TRUE(stored) << stored.error().message();
      EXPECT_EQ(stored->VersionId, version);
    }
  }
  EXPECT_TRUE(denials_.take().empty());
}

// The lock is removed while its holder runs: the holder's next fence finds it gone, and the run stops
// there, before it activates or invalidates anything.
TEST_F(LeaseE2E, AHolderWhoseLockIsRemovedStopsAtItsNextFence) {
  provision();
  write("index.html", "<h1>never served</h1>");
  Child child;
  ProcessOutcome unlocked;
  awsemu::Fault fault =
      faultOn("PutObject", naming::releasesRootFor(bucket_) + "/", awsemu::FaultKind::kDelay);
  fault.hook = [&] {
    unlocked = runProcess(kVorlis, {"unlock", "--yes", lockOwner()}, environmentWith(key_, {}), root_);
  };
  resetCounters();
  const ProcessOutcome stopped = runWith({"upload"}, child, {fault});
  ASSERT_EQ(unlocked.status, 0) << unlocked.out << unlocked.err;
  EXPECT_EQ(stopped.status, 1) << stopped.out << stopped.err;
  EXPECT_TRUE(stopped.err.starts_with("upload failed: ")) << stopped.err;
  EXPECT_NE(stopped.err.find("release mutation lease ownership was lost: verify release mutation lease: S3 "
                             "HeadObject: NotFound (HTTP 404)"),
            std::string::npos)
      << stopped.err;
  EXPECT_EQ(requests("UpdateDistribution"), 0u);
  EXPECT_EQ(requests("CreateInvalidation"), 0u);
  EXPECT_EQ(activeRelease(), releaseID_);
  EXPECT_NE(fetch("/").second, "<h1>never served</h1>");
  EXPECT_FALSE(exists(lockKey()));
  EXPECT_TRUE(denials_.take().empty());
}

TEST_F(LeaseE2E, ALostAnswerOnTheFencesLockHeadIsAskedAgain) {
  provision();
  write("index.html", "<h1>fenced through a lost answer</h1>");
  Child child;
  const ProcessOutcome uploaded =
      runWith({"upload"}, child, {faultOn("HeadObject", lockKey(), awsemu::FaultKind::kLoseAnswer)});
  ASSERT_EQ(uploaded.status, 0) << uploaded.out << uploaded.err;
  EXPECT_EQ(fetch("/").second, "<h1>fenced through a lost answer</h1>");
  EXPECT_FALSE(exists(lockKey()));
}

}  // namespace
}  // namespace vorlis::e2e
