#include "core/time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace vorlis {
namespace {

using namespace std::chrono_literals;

TEST(Time, FormatsRFC3339NanoInUTC) {
  struct Case {
    Time t;
    std::string nano;
    std::string seconds;
  };
  const std::vector<Case> cases = {
      {Time(), "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {Time::fromUnix(0), "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
      {Time::fromUnix(0, 500'000'000), "1970-01-01T00:00:00.5Z", "1970-01-01T00:00:00Z"},
      {Time::fromUnix(0, 1), "1970-01-01T00:00:00.000000001Z", "1970-01-01T00:00:00Z"},
      {Time::fromUnix(1714558830, 120'000'000), "2024-05-01T10:20:30.12Z", "2024-05-01T10:20:30Z"},
      {Time::fromUnix(1709164800, 123'456'789), "2024-02-29T00:00:00.123456789Z", "2024-02-29T00:00:00Z"},
      {Time::fromUnix(-1, 999'999'999), "1969-12-31T23:59:59.999999999Z", "1969-12-31T23:59:59Z"},
      {Time::fromUnix(253402300799, 999'999'999), "9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatRFC3339Nano(c.t), c.nano);
    EXPECT_EQ(formatRFC3339(c.t), c.seconds);
    auto back = parseRFC3339(c.nano);
    ASSERT_TRUE(back) << c.nano;
    EXPECT_EQ(*back, c.t) << c.nano;
  }
  EXPECT_TRUE(Time().isZero());
  EXPECT_TRUE(Time::fromUnix(-62135596800).isZero());
}

TEST(Time, ParsesOffsetsAndFractions) {
  struct Case {
    std::string text;
    std::string utc;
  };
  const std::vector<Case> cases = {
      {"2024-05-01T12:20:30+02:00", "2024-05-01T10:20:30Z"},
      {"2024-05-01T04:50:30-05:30", "2024-05-01T10:20:30Z"},
      {"2024-01-01T00:30:00+01:00", "2023-12-31T23:30:00Z"},
      {"2024-05-01T10:20:30.100Z", "2024-05-01T10:20:30.1Z"},
      {"2024-05-01T10:20:30.1234567891Z", "2024-05-01T10:20:30.123456789Z"},
      {"2024-05-01T10:20:30.000000000+00:00", "2024-05-01T10:20:30Z"},
  };
  for (const Case& c : cases) {
    auto t = parseRFC3339(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().message();
    EXPECT_EQ(formatRFC3339Nano(*t), c.utc) << c.text;
  }
}

TEST(Time, RejectsNonRFC3339Text) {
  const std::vector<std::string> cases = {
      "",
      "2024-05-01",
      "2024-05-01t10:20:30Z",
      "2024-05-01T10:20:30z",
      "2024-05-01 10:20:30Z",
      "2024-05-01T10:20:30",
      "2024-5-01T10:20:30Z",
      "2024-05-01T1:20:30Z",
      "2023-02-29T10:20:30Z",
      "2024-13-01T10:20:30Z",
      "2024-04-31T10:20:30Z",
      "2024-05-01T24:00:00Z",
      "2024-05-01T10:60:00Z",
      "2024-05-01T10:20:60Z",
      "2024-05-01T10:20:30.Z",
      "2024-05-01T10:20:30,5Z",
      "2024-05-01T10:20:30+24:00",
      "2024-05-01T10:20:30+01:60",
      "2024-05-01T10:20:30+0100",
      "2024-05-01T10:20:30Z ",
      "2024-05-01T10:20:30ZZ",
  };
  for (const std::string& text : cases)
    EXPECT_FALSE(parseRFC3339(text)) << text;
}

TEST(Time, ArithmeticAcrossSecondBoundaries) {
  const Time t = Time::fromUnix(100, 900'000'000);
  EXPECT_EQ(t.add(200ms), Time::fromUnix(101, 100'000'000));
  EXPECT_EQ(t.add(-950ms), Time::fromUnix(99, 950'000'000));
  EXPECT_EQ(t.add(2h).sub(t), std::chrono::nanoseconds(2h));
  EXPECT_EQ(Time::fromUnix(5).sub(Time::fromUnix(6, 1)), -1'000'000'001ns);
  EXPECT_TRUE(t.before(t.add(1ns)));
  EXPECT_TRUE(t.after(Time()));
  EXPECT_EQ(Time::fromUnix(0, -1), Time::fromUnix(-1, 999'999'999));
  EXPECT_EQ(Time().sub(Time::fromUnix(253402300799)).count(), INT64_MIN);  // saturates
  const auto now = std::chrono::system_clock::now();
  EXPECT_EQ(Time::fromSystem(now).toSystem(), now);
}

TEST(ManualClock, AutoAdvanceMovesTimeBySleeps) {
  ManualClock clock(Time::fromUnix(1000));
  auto ctx = Context::background();
  ASSERT_TRUE(clock.sleep(ctx, 20min));
  ASSERT_TRUE(clock.sleep(ctx, 30s));
  EXPECT_EQ(clock.now(), Time::fromUnix(1000 + 20 * 60 + 30));
  EXPECT_EQ(clock.sleepCount(), 2);

  auto cancelled = ctx.withCancel();
  cancelled.cancel();
  auto st = clock.sleep(cancelled, 1h);
  ASSERT_FALSE(st);
  EXPECT_TRUE(is(st.error(), ErrCanceled));
  EXPECT_EQ(clock.now(), Time::fromUnix(1000 + 20 * 60 + 30));
}

TEST(ManualClock, ManualModeWakesWhenTimeReachesTheEnd) {
  ManualClock clock(Time::fromUnix(0), /*autoAdvance=*/false);
  auto ctx = Context::background();
  auto sleeper = std::async(std::launch::async, [&] { return clock.sleep(ctx, 40min); });
  ASSERT_TRUE(clock.waitForSleepers(ctx.withTimeout(10s), 1));
  clock.advance(39min);
  EXPECT_EQ(sleeper.wait_for(20ms), std::future_status::timeout);
  clock.advance(1min);
  EXPECT_TRUE(sleeper.get());
}

TEST(ManualClock, ManualSleepEndsWithItsContext) {
  ManualClock clock(Time::fromUnix(0), /*autoAdvance=*/false);
  auto ctx = Context::background().withCancel();
  auto sleeper = std::async(std::launch::async, [&] { return clock.sleep(ctx, 1h); });
  ASSERT_TRUE(clock.waitForSleepers(Context::background().withTimeout(10s), 1));
  const Error stop("stop requested");
  ctx.cancel(stop);
  auto st = sleeper.get();
  ASSERT_FALSE(st);
  EXPECT_TRUE(is(st.error(), stop));
  EXPECT_EQ(clock.now(), Time::fromUnix(0));

  auto deadline = Context::background().withTimeout(1ms);
  auto timedOut = clock.sleep(deadline, 1h);
  ASSERT_FALSE(timedOut);
  EXPECT_TRUE(is(timedOut.error(), ErrDeadlineExceeded));
}

TEST(ManualClock, TimerFiresOnlyWhenOthersMoveTimePastIt) {
  ManualClock clock(Time::fromUnix(0));  // auto-advance: sleeps move time, the timer does not
  auto ctx = Context::background().withTimeout(10s);
  auto timer = std::async(std::launch::async, [&] { return clock.sleepUntil(ctx, Time::fromUnix(3600)); });
  ASSERT_TRUE(clock.waitForSleepers(ctx, 1));
  EXPECT_EQ(clock.now(), Time::fromUnix(0));
  ASSERT_TRUE(clock.sleep(ctx, 59min));
  EXPECT_EQ(timer.wait_for(20ms), std::future_status::timeout);
  ASSERT_TRUE(clock.sleep(ctx, 1min));
  EXPECT_TRUE(timer.get());
  EXPECT_EQ(clock.now(), Time::fromUnix(3600));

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
  EXPECT_FALSE(clock.now().before(deadline));
}

TEST(SystemClock, SleepEndsWithCancelledContext) {
  SystemClock clock;
  auto ctx = Context::background().withCancel();
  ctx.cancel();
  auto st = clock.sleep(ctx, 1h);
  ASSERT_FALSE(st);
  EXPECT_TRUE(is(st.error(), ErrCanceled));
  EXPECT_GT(clock.now().unixSeconds(), 1'700'000'000);
}

}  // namespace
}  // namespace vorlis
