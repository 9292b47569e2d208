/*
 * Checks the time type and both clocks. Time values are tested for carrying between seconds and
 * nanoseconds and for stopping at the ends of their span. ManualClock is driven in its two modes:
 * with auto-advance a sleep moves the time itself, without it a sleeper on another thread waits
 * until the test advances the clock. Those tests wait for the sleeper to register before moving
 * time, and SystemClock is checked with short or cancelled waits.
 */
#include "core/time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

namespace vorlis {
namespace {

using namespace std::chrono_literals;

TEST(Time, ArithmeticAcrossSecondBoundaries) {
  const Time t = Time::fromUnix(100, 900'000'000);
  // 900 ms plus 200 ms is 1100 ms, which carries into second 101 and leaves 100 ms. The next line
  // borrows: 900 ms less 950 ms is -50 ms, stored as second 99 plus 950 ms.
  EXPECT_EQ(t.add(200ms), Time::fromUnix(101, 100'000'000));
  EXPECT_EQ(t.add(-950ms), Time::fromUnix(99, 950'000'000));
  EXPECT_EQ(t.add(2h).sub(t), std::chrono::nanoseconds(2h));
  EXPECT_EQ(Time::fromUnix(5).sub(Time::fromUnix(6, 1)), -1'000'000'001ns);
  EXPECT_TRUE(t.before(t.add(1ns)));
  EXPECT_TRUE(t.after(Time()));
  // Nanoseconds are normalised to a non-negative part, so one instant has one representation and
  // equality works.
  EXPECT_EQ(Time::fromUnix(0, -1), Time::fromUnix(-1, 999'999'999));
  // A default Time is the first instant of the span. The distance to the far end is far more than
  // the roughly 292 years that 64-bit nanoseconds can hold.
  EXPECT_EQ(Time().sub(Time::fromUnix(253402300799)).count(), INT64_MIN);  // saturates
  const auto now = std::chrono::system_clock::now();
  EXPECT_EQ(Time::fromSystem(now).toSystem(), now);
}

TEST(Time, SaturatesAtTheEndsOfItsSpan) {
  constexpr std::int64_t kFirst = -62135596800;  // 0001-01-01T00:00:00Z
  constexpr std::int64_t kLast = 253402300799;   // 9999-12-31T23:59:59Z
  const Time last = Time::fromUnix(kLast, 999'999'999);
  EXPECT_EQ(Time::max(), last);
  EXPECT_EQ(last.add(1ns), last);
  EXPECT_EQ(Time().add(-1ns), Time());
  EXPECT_EQ(Time::fromUnix(kLast + 1), last);
  EXPECT_EQ(Time::fromUnix(kFirst - 1, 999'999'999), Time());
  EXPECT_EQ(Time::fromUnix(INT64_MAX), last);
  EXPECT_EQ(Time::fromUnix(INT64_MIN), Time());
  // A nanosecond carry of about -292 years cannot bring a far-future second back into the span.
  EXPECT_EQ(Time::fromUnix(INT64_MAX, INT64_MIN), last);
  // The carry counts before the limit applies. Clamping the seconds to kLast first and then taking
  // off 1 ns would land a second too early.
  EXPECT_EQ(Time::fromUnix(kLast + 1, -1), Time::fromUnix(kLast, 999'999'999));
  // About 292 years after the first instant is still inside the span, so nothing is clamped and
  // the difference is exact.
  EXPECT_EQ(Time().add(std::chrono::nanoseconds::max()).sub(Time()), std::chrono::nanoseconds::max());
  EXPECT_EQ(last.sub(Time()).count(), INT64_MAX);
  // The system clock holds less: its latest whole second.
  using std::chrono::floor;
  // The clock's maximum falls partway through a second. With nanosecond ticks it is 9223372036.85
  // s, so the latest second that fits whole is 9223372035, one less than the floor.
  EXPECT_EQ(floor<std::chrono::seconds>(Time::fromUnix(kLast).toSystem().time_since_epoch()),
            floor<std::chrono::seconds>(std::chrono::system_clock::duration::max()) - 1s);
}

TEST(ManualClock, AutoAdvanceMovesTimeBySleeps) {
  ManualClock clock(Time::fromUnix(1000));
  auto ctx = Context::background();
  // In this mode a sleep returns without real waiting and moves the clock by its length.
  ASSERT_TRUE(clock.sleep(ctx, 20min));
  ASSERT_TRUE(clock.sleep(ctx, 30s));
  EXPECT_EQ(clock.now(), Time::fromUnix(1000 + 20 * 60 + 30));
  EXPECT_EQ(clock.sleepCount(), 2);

  auto cancelled = ctx.withCancel();
  cancelled.cancel();
  auto st = clock.sleep(cancelled, 1h);
  ASSERT_FALSE(st);
  EXPECT_TRUE(is(st.error(), ErrCanceled));
  // The cancelled sleep must not have moved the time.
  EXPECT_EQ(clock.now(), Time::fromUnix(1000 + 20 * 60 + 30));
}

TEST(ManualClock, ManualModeWakesWhenTimeReachesTheEnd) {
  ManualClock clock(Time::fromUnix(0), /*autoAdvance=*/false);
  auto ctx = Context::background();
  auto sleeper = std::async(std::launch::async, [&] { return clock.sleep(ctx, 40min); });
  // Without this wait the clock could advance before the sleep begins. The sleep would then start
  // at minute 39 and end at minute 79, and the test would hang.
  ASSERT_TRUE(clock.waitForSleepers(ctx.withTimeout(10s), 1));
  clock.advance(39min);
  // 39 of 40 minutes have passed. The short real wait gives a sleeper that woke too early the
  // chance to show it.
  EXPECT_EQ(sleeper.wait_for(20ms), std::future_status::timeout);
  clock.advance(1min);
  EXPECT_TRUE(sleeper.get());
}

TEST(ManualClock, ManualSleepEndsWithItsContext) {
  ManualClock clock(Time::fromUnix(0), /*autoAdvance=*/false);
  auto ctx = Context::background().withCancel();
  auto sleeper = std::async(std::launch::async, [&] { return clock.sleep(ctx, 1h); });
  ASSERT_TRUE(clock.waitForSleepers(Context::background().withTimeout(10s), 1));
  // The sleep must report the error given to cancel, not a general one.
  const Error stop("stop requested");
  ctx.cancel(stop);
  auto st = sleeper.get();
  ASSERT_FALSE(st);
  EXPECT_TRUE(is(st.error(), stop));
  EXPECT_EQ(clock.now(), Time::fromUnix(0));

  // The context's timeout runs on real time, so it ends the sleep although the manual clock stands
  // still.
  auto deadline = Context::background().withTimeout(1ms);
  auto timedOut = clock.sleep(deadline, 1h);
  ASSERT_FALSE(timedOut);
  EXPECT_TRUE(is(timedOut.error(), ErrDeadlineExceeded));
}

TEST(ManualClock, TimerFiresOnlyWhenOthersMoveTimePastIt) {
  ManualClock clock(Time::fromUnix(0));  // auto-advance: sleeps move time, the timer does not
  auto ctx = Context::background().withTimeout(10s);
  auto timer = std::async(std::launch::async, [&] { return clock.sleepUntil(ctx, Time::fromUnix(3600)); });
  // Timers started by sleepUntil count as sleepers too.
  ASSERT_TRUE(clock.waitForSleepers(ctx, 1));
  EXPECT_EQ(clock.now(), Time::fromUnix(0));
  // This reaches second 3540, short of 3600; the later minute lands exactly on the deadline, which
  // is enough to fire.
  ASSERT_TRUE(clock.sleep(ctx, 59min));
  EXPECT_EQ(timer.wait_for(20ms), std::future_status::timeout);
  ASSERT_TRUE(clock.sleep(ctx, 1min));
  EXPECT_TRUE(timer.get());
  EXPECT_EQ(clock.now(), Time::fromUnix(3600));

  // A deadline in the past succeeds at once and does not turn the clock back.
  EXPECT_TRUE(clock.sleepUntil(ctx, Time::fromUnix(10)));  // already passed
  auto cancelled = ctx.withCancel();
  cancelled.cancel();
  auto st = clock.sleepUntil(cancelled, Time::fromUnix(7200));
  ASSERT_FALSE(st);
  EXPECT_TRUE(is(st.error(), ErrCanceled));
}

TEST(SystemClock, TimerWaitsUntilTheClockReadsItsDeadline) {
  SystemClock clock;
  auto ctx = Context::background().withTimeout(10s);
  const Time deadline = clock.now().add(30ms);
  ASSERT_TRUE(clock.sleepUntil(ctx, deadline));
  // Waking even slightly early would fail here, so the timer has to follow the clock's own
  // reading.
  EXPECT_FALSE(clock.now().before(deadline));
}

TEST(SystemClock, SleepEndsWithCancelledContext) {
  SystemClock clock;
  auto ctx = Context::background().withCancel();
  // Cancelling before the sleep starts means the hour must not be waited out.
  ctx.cancel();
  auto st = clock.sleep(ctx, 1h);
  ASSERT_FALSE(st);
  EXPECT_TRUE(is(st.error(), ErrCanceled));
  EXPECT_GT(clock.now().unixSeconds(), 1'700'000'000);
}

}  // namespace
}  // namespace vorlis
