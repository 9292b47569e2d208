// The waiter building blocks with a manual clock (schedules, bounds, failures, cancellation), and
// the bucket-exists waiter against the emulator.

#include "aws/waiters.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "aws/errors.hpp"
#include "aws/s3/client.hpp"
#include "awsemu/core/accounts.hpp"
#include "awsemu/core/emulator.hpp"
#include "support/emulator_fixture.hpp"

namespace vorlis::aws::waiters {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// One schedule with the delays expected from it. Polls count from 1 and the vector from 0, so
// delays[i] belongs to poll i + 1.
struct DelayCase {
  Schedule schedule;
  std::vector<Time::Duration> delays;  // after polls 1, 2, ...
};

TEST(WaiterSchedule, DelaysGrowFromTheInitialDelayUpToTheCap) {
  // The first schedule doubles from 5 seconds; after the sixth poll it would give 160 seconds, so
  // the cap of 120 applies from there on. The second would reach 3200 ms after the fifth poll and
  // stops at 2 seconds. In the third the initial delay already equals the cap, so growth has no
  // effect.
  const std::vector<DelayCase> cases = {
      {bucketExistsSchedule(),
       {seconds(5), seconds(10), seconds(20), seconds(40), seconds(80), seconds(120), seconds(120)}},
      {{.initialDelay = milliseconds(200), .maxDelay = seconds(2), .growth = 2.0, .timeout = seconds(10)},
       {milliseconds(200), milliseconds(400), milliseconds(800), milliseconds(1600), seconds(2), seconds(2)}},
      {{.initialDelay = seconds(60),
        .maxDelay = seconds(60),
        .growth = 1.5,
        .timeout = std::chrono::minutes(20)},
       {seconds(60), seconds(60), seconds(60)}},
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < c.delays.size(); ++i)
      EXPECT_EQ(delayAfter(c.schedule, static_cast<int>(i) + 1), c.delays[i]) << "after poll " << i + 1;
  }
}

TEST(WaiterSchedule, JitterStaysBetweenTheInitialAndTheGrownDelay) {
  Schedule s = bucketExistsSchedule();
  s.jitter = [] { return 0.0; };
  // After poll 4 the grown delay is 40 seconds. Jitter 0 picks the lower end, 5 seconds, and
  // jitter 0.5 the middle: 5 + 0.5 * (40 - 5) = 22.5 seconds.
  EXPECT_EQ(delayAfter(s, 4), seconds(5));
  s.jitter = [] { return 0.5; };
  EXPECT_EQ(delayAfter(s, 4), milliseconds(22'500));
}

// A manual clock that runs a hook before each sleep, to change the world while the waiter waits.
class HookClock final : public Clock {
 public:
  explicit HookClock(std::function<void(int)> hook = nullptr) : hook_(std::move(hook)) {}
  Time now() const override { return clock_.now(); }
  // The hook gets the number of this sleep, counted from 1, and runs before time moves on. The
  // requested delay is recorded before the inner sleep, so it is listed even when that sleep fails
  // on a cancelled context.
  Status sleep(const Context& ctx, Time::Duration d) const override {
    if (hook_) hook_(++sleeps_);
    slept_.push_back(d);
    return clock_.sleep(ctx, d);
  }
  const std::vector<Time::Duration>& slept() const { return slept_; }

 private:
  ManualClock clock_;
  std::function<void(int)> hook_;
  // Clock declares sleep() const, so the records it keeps have to be mutable.
  mutable int sleeps_ = 0;
  mutable std::vector<Time::Duration> slept_;
};

TEST(WaiterPoll, PollsAtOnceThenAfterEachGrowingDelayUntilDone) {
  HookClock clock;
  int polls = 0;
  PollStats stats;
  // Four polls have three sleeps between them. The poll that answers kDone is followed by no
  // sleep, so the time waited is 5 + 10 + 20 = 35 seconds.
  auto status = poll(
      Context::background(), clock, bucketExistsSchedule(),
      [&](const Context&) -> Result<Verdict> { return ++polls == 4 ? Verdict::kDone : Verdict::kRetry; },
      &stats);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(stats.polls, 4);
  EXPECT_EQ(clock.slept(), (std::vector<Time::Duration>{seconds(5), seconds(10), seconds(20)}));
  EXPECT_EQ(stats.waited, seconds(35));
}

TEST(WaiterPoll, StopsAtTheBoundWithTheLastReason) {
  HookClock clock;
  const Error notYet("bucket answers 404");
  PollStats stats;
  auto status = pollWithReason(
      Context::background(), clock, bucketExistsSchedule(),
      [&](const Context&) -> Result<PollAnswer> {
        // Each retry carries a reason, and the timeout error must match both ErrWaitTimedOut and
        // this last reason.
        return PollAnswer{Verdict::kRetry, notYet};
      },
      &stats);
  ASSERT_FALSE(status);
  EXPECT_TRUE(is(status.error(), ErrWaitTimedOut));
  EXPECT_TRUE(is(status.error(), notYet));
  // Polls at 0, 5, 15, 35 and, with the last delay cut to the bound, 60 seconds.
  EXPECT_EQ(stats.polls, 5);
  // The fourth delay would be 40 seconds and would end at 35 + 40 = 75, past the bound of 60, so
  // only the remaining 25 seconds are slept and one final poll follows.
  EXPECT_EQ(clock.slept(), (std::vector<Time::Duration>{seconds(5), seconds(10), seconds(20), seconds(25)}));
  EXPECT_EQ(status.error().message(), "timed out waiting after 5 polls over 60s: bucket answers 404");
}

TEST(WaiterPoll, AFailedPollEndsTheWaitWithItsError) {
  HookClock clock;
  const Error denied("access denied");
  int polls = 0;
  auto status =
      poll(Context::background(), clock, bucketExistsSchedule(), [&](const Context&) -> Result<Verdict> {
        // An error from the poll function is final, unlike kRetry: the count stays at 2, and the
        // error comes back without being turned into a timeout.
        if (++polls == 2) return fail(denied);
        return Verdict::kRetry;
      });
  ASSERT_FALSE(status);
  EXPECT_TRUE(is(status.error(), denied));
  EXPECT_FALSE(is(status.error(), ErrWaitTimedOut));
  EXPECT_EQ(polls, 2);
}

TEST(WaiterPoll, ACancelledContextEndsTheWaitWithItsCause) {
  const Error cause("interrupted");
  Context ctx = Context::background().withCancel();
  // The cancellation arrives after the second poll and before the second sleep. The waiter must
  // then stop without a third poll and report the cause given to cancel().
  HookClock clock([&](int sleeps) {
    if (sleeps == 2) ctx.cancel(cause);
  });
  int polls = 0;
  auto status = poll(ctx, clock, bucketExistsSchedule(), [&](const Context&) -> Result<Verdict> {
    ++polls;
    return Verdict::kRetry;
  });
  ASSERT_FALSE(status);
  EXPECT_TRUE(is(status.error(), cause));
  EXPECT_EQ(polls, 2);
}

class BucketExistsWaiter : public EmulatorTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EmulatorTest::SetUp());
    s3_ = std::make_unique<s3::Client>("us-east-1", dependencies());
  }

  Context ctx_ = Context::background().withTimeout(seconds(30));
  const std::string account_{awsemu::defaults::kAccountId};
  std::unique_ptr<s3::Client> s3_;
};

TEST_F(BucketExistsWaiter, ReturnsOnceTheBucketAppears) {
  // The bucket is created before the second sleep, so polls 1 and 2 miss it and poll 3 finds it,
  // which gives the three HeadBucket requests counted below.
  HookClock clock([&](int sleeps) {
    if (sleeps == 2) {
      EXPECT_TRUE(s3_->CreateBucket(ctx_, {"late-bucket"}));
    }
  });
  ASSERT_TRUE(waitForBucketExists(ctx_, clock, *s3_, "late-bucket", account_));
  EXPECT_EQ(emu_->runtime().counters().get("HeadBucket"), 3u);
}

TEST_F(BucketExistsWaiter, GivesUpAtTheBoundWhileTheBucketIsAbsent) {
  HookClock clock;
  auto status = waitForBucketExists(ctx_, clock, *s3_, "never-bucket", account_);
  ASSERT_FALSE(status);
  EXPECT_TRUE(is(status.error(), ErrWaitTimedOut));
  // The 404 of the last poll can still be read from the timeout error, so a caller can tell why
  // the bucket was not accepted.
  EXPECT_EQ(httpStatus(status.error()), 404);
  EXPECT_EQ(emu_->runtime().counters().get("HeadBucket"), 5u);
}

TEST_F(BucketExistsWaiter, AForbiddenBucketEndsTheWaitAtOnce) {
  ASSERT_TRUE(s3_->CreateBucket(ctx_, {"foreign-bucket"}));
  HookClock clock;
  // The bucket belongs to the default account, but the waiter is told to expect the other one. The
  // resulting 403 is a failure and not a reason to retry, so the clock records no sleep.
  auto status = waitForBucketExists(ctx_, clock, *s3_, "foreign-bucket", awsemu::defaults::kOtherAccountId);
  ASSERT_FALSE(status);
  EXPECT_EQ(httpStatus(status.error()), 403);
  EXPECT_FALSE(is(status.error(), ErrWaitTimedOut));
  EXPECT_TRUE(clock.slept().empty());
}

}  // namespace
}  // namespace vorlis::aws::waiters
