/*
 * Repeats an operation until its answer says it is done, sleeping a growing delay between tries.
 * One loop, in pollWithReason, does the work: poll wraps a plain verdict for it, and
 * waitForBucketExists turns HeadBucket results into answers that carry a reason. Each turn checks
 * the context, polls, tests the bound and then sleeps on the given clock, so the bound is looked
 * at only after a poll has asked to retry.
 */
#include "aws/waiters.hpp"

#include <algorithm>
#include <cmath>

#include "aws/errors.hpp"
#include "aws/s3/client.hpp"

namespace vorlis::aws::waiters {

const Error ErrWaitTimedOut("timed out waiting");

namespace {

std::string describe(Time::Duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  return fmt::format("{}ms", ms);
}

}  // namespace

Time::Duration delayAfter(const Schedule& schedule, int pollsMade) {
  const double initial = static_cast<double>(schedule.initialDelay.count());
  const double cap = static_cast<double>(std::max(schedule.maxDelay, schedule.initialDelay).count());
  double grown = initial;
  // Growth stops once the cap is reached and the min below cuts the overshoot: with 5 s, 120 s and
  // growth 2, polls 1 to 6 give 5, 10, 20, 40, 80 and 120 s.
  for (int i = 1; i < pollsMade && grown < cap; ++i)
    grown *= std::max(schedule.growth, 1.0);
  grown = std::min(grown, cap);
  if (schedule.jitter) {
    double r = std::clamp(schedule.jitter(), 0.0, 1.0);
    grown = initial + r * (grown - initial);
  }
  return Time::Duration(static_cast<Time::Duration::rep>(std::llround(grown)));
}

Status pollWithReason(const Context& ctx, const Clock& clock, const Schedule& schedule,
                      const PollWithReasonFn& fn, PollStats* stats) {
  PollStats local;
  PollStats& s = stats ? *stats : local;
  // Clears counts left from an earlier wait when the caller reuses its stats object.
  s = {};
  const Time start = clock.now();
  while (true) {
    VORLIS_TRY(ctx.check());
    ++s.polls;
    VORLIS_ASSIGN(PollAnswer answer, fn(ctx));
    if (answer.verdict == Verdict::kDone) return {};
    Time::Duration elapsed = clock.now().sub(start);
    if (elapsed >= schedule.timeout) {
      std::string text =
          fmt::format("{} after {} polls over {}", ErrWaitTimedOut.message(), s.polls, describe(elapsed));
      // Both the sentinel and the last reason are wrapped, so a caller can test for either.
      std::vector<Error> causes{ErrWaitTimedOut};
      if (answer.reason) {
        text += ": " + answer.reason->message();
        causes.push_back(*answer.reason);
      }
      return fail(Error::wrapping(std::move(text), std::move(causes)));
    }
    // The last sleep is cut to end at the bound, which leaves one final poll there. With the
    // bucket schedule and instant polls, polls run at 0, 5, 15, 35 and 60 s, the 40 s delay having
    // been cut to 25 s.
    Time::Duration delay = std::min(delayAfter(schedule, s.polls), schedule.timeout - elapsed);
    VORLIS_TRY(clock.sleep(ctx, delay));
    s.waited += delay;
  }
}

Status poll(const Context& ctx, const Clock& clock, const Schedule& schedule, const PollFn& fn,
            PollStats* stats) {
  return pollWithReason(
      ctx, clock, schedule,
      [&](const Context& c) -> Result<PollAnswer> {
        VORLIS_ASSIGN(Verdict v, fn(c));
        return PollAnswer{v, std::nullopt};
      },
      stats);
}

Schedule bucketExistsSchedule() {
  return Schedule{.initialDelay = std::chrono::seconds(5),
                  .maxDelay = std::chrono::seconds(120),
                  .growth = 2.0,
                  .timeout = std::chrono::seconds(60),
                  .jitter = nullptr};
}

Status waitForBucketExists(const Context& ctx, const Clock& clock, s3::Client& client,
                           std::string_view bucket, std::string_view expectedBucketOwner,
                           const Schedule& schedule) {
  s3::HeadBucketInput input{.Bucket = std::string(bucket),
                            .ExpectedBucketOwner = std::string(expectedBucketOwner)};
  return pollWithReason(ctx, clock, schedule, [&](const Context& c) -> Result<PollAnswer> {
    auto head = client.HeadBucket(c, input);
    if (head) return PollAnswer{Verdict::kDone, std::nullopt};
    if (httpStatus(head.error()) == 404) return PollAnswer{Verdict::kRetry, head.error()};
    return fail(head.error());
  });
}

}  // namespace vorlis::aws::waiters
