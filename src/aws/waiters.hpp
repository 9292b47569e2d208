#pragma once
// Waiting for AWS state to settle: poll an operation until it reports done, with growing delays
// between polls and a bound on the whole wait, under the caller's Context. Time and sleeping come
// from a `Clock` (core/time.hpp), so that tests drive a wait of minutes with a manual clock.
//
//   waiters::Schedule schedule{.initialDelay = 60s, .maxDelay = 300s, .timeout = 20min};
//   VORLIS_TRY(waiters::poll(ctx, clock, schedule, [&](const Context& c) -> Result<waiters::Verdict> {
//     VORLIS_ASSIGN(auto d, cloudfront.GetDistribution(c, {.Id = id}));
//     return d.Status == "Deployed" ? waiters::Verdict::kDone : waiters::Verdict::kRetry;
//   }));
//
// The first poll runs at once. After a poll that asks to retry, the waiter sleeps the next delay
// (initialDelay, then each one `growth` times the last, capped at maxDelay, and never past the
// bound) and polls again; a poll that runs at or after the bound and still asks to retry ends the
// wait with ErrWaitTimedOut. A failed poll ends the wait with its error; polls decide which
// failures mean "not yet" by answering kRetry instead.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/time.hpp"

namespace vorlis::aws::s3 {
class Client;
}

namespace vorlis::aws::waiters {

// The sentinel of a wait that reached its bound; found with `is` through any wrapping.
extern const Error ErrWaitTimedOut;

enum class Verdict { kDone, kRetry };

struct Schedule {
  Time::Duration initialDelay = std::chrono::seconds(5);
  Time::Duration maxDelay = std::chrono::seconds(120);
  double growth = 2.0;
  // The bound on the whole wait, measured on the clock from the first poll.
  Time::Duration timeout = std::chrono::seconds(60);
  // When set (returning a number in [0, 1)), each delay is drawn uniformly between initialDelay and
  // the grown delay, as the official SDKs' waiters do; otherwise the grown delay itself is used.
  std::function<double()> jitter{};
};

// The delay after `pollsMade` polls that asked to retry (1 for the delay after the first poll),
// before the bound is applied.
Time::Duration delayAfter(const Schedule& schedule, int pollsMade);

using PollFn = std::function<Result<Verdict>(const Context&)>;

struct PollStats {
  int polls = 0;
  Time::Duration waited{0};
};

// Polls as described above. On timeout the error reads "<ErrWaitTimedOut> after N polls over D"
// and also wraps `lastReason` when the poll recorded one (see `PollWithReason`).
Status poll(const Context& ctx, const Clock& clock, const Schedule& schedule, const PollFn& fn,
            PollStats* stats = nullptr);

// A poll that can say why it is not done yet ("status InProgress", the last NotFound error), so
// that a timeout reports it.
struct PollAnswer {
  Verdict verdict = Verdict::kRetry;
  std::optional<Error> reason;
};
using PollWithReasonFn = std::function<Result<PollAnswer>(const Context&)>;
Status pollWithReason(const Context& ctx, const Clock& clock, const Schedule& schedule,
                      const PollWithReasonFn& fn, PollStats* stats = nullptr);

// The schedule of S3's BucketExists waiter (HeadBucket every 5 s growing to 120 s) with the
// product's 60 s bound.
Schedule bucketExistsSchedule();

// Polls HeadBucket (with the expected bucket owner when given) until it succeeds; a 404 means "not
// yet", any other failure ends the wait.
Status waitForBucketExists(const Context& ctx, const Clock& clock, s3::Client& client,
                           std::string_view bucket, std::string_view expectedBucketOwner,
                           const Schedule& schedule = bucketExistsSchedule());

}  // namespace vorlis::aws::waiters
