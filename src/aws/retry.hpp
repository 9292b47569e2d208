#pragma once
// The standard retry mode of the official SDKs: a bounded number of attempts, exponential backoff
// with full jitter, and a retry quota shared by all requests of one client so that a failing
// service is not flooded with retries.
//
// A client may also bound the requests it has in flight: throttling answers shrink that window,
// other answers grow it back (RetryOptions::maxInFlight).
//
// Backoff: delay = random[0,1) x 2^n x base, capped at 20 s, where n is the number of attempts
// made so far. The base is 100 ms for transient errors and 500 ms for throttling, as in the AWS SDK
// for JavaScript v3. Quota: 500 tokens; a retry costs 5 (10 after a timeout); a success refunds the
// cost of its last retry, or 1 when it needed none. With the quota empty, failures are returned
// without retry.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "aws/endpoints.hpp"
#include "aws/http.hpp"
#include "core/congestion_window.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace vorlis::aws {

enum class RetryMode { kLegacy, kStandard, kAdaptive };

struct RetryOptions {
  // "legacy" and "adaptive" are accepted and run the standard policy.
  RetryMode mode = RetryMode::kStandard;
  int maxAttempts = 3;  // including the first
  std::chrono::milliseconds transientBase{100};
  std::chrono::milliseconds throttlingBase{500};
  std::chrono::milliseconds maxBackoff{20'000};
  int quotaCapacity = 500;
  int retryCost = 5;
  int timeoutRetryCost = 10;
  int successIncrement = 1;
  // At most this many requests of the client in flight at once, fewer after throttling answers (see
  // core/congestion_window.hpp); zero: no limit.
  std::size_t maxInFlight = 0;
  std::size_t minInFlight = 8;
};

// Reads AWS_RETRY_MODE and AWS_MAX_ATTEMPTS (then the profile's `retry_mode` and `max_attempts`,
// given by the caller), failing on unknown modes and attempt counts below 1.
Result<RetryOptions> retryOptionsFromEnvironment(const EnvLookup& env,
                                                 std::optional<std::string> configRetryMode = std::nullopt,
                                                 std::optional<std::string> configMaxAttempts = std::nullopt);

enum class FailureKind {
  kNotRetryable,
  kThrottling,  // a throttling code or status 429
  kTransient,   // 500, 502, 503, 504, a transient code, a broken or refused connection
  kTimeout,     // the transport's own timeout
};

// Classification of an API failure by code and status.
FailureKind classifyApiFailure(std::string_view code, int status);
// Classification of any failure: an ApiError or a TransportError payload found through any
// wrapping; everything else (cancellation, deadlines, bad input) is not retryable.
FailureKind classifyFailure(const Error& err);

// Waits between attempts; the default sleeps on the Context and fails when it ends.
using Sleeper = std::function<Status(const Context&, std::chrono::milliseconds)>;
// Returns a number in [0, 1).
using RandomSource = std::function<double()>;

// One per service client; thread-safe.
class Retryer {
 public:
  explicit Retryer(RetryOptions options = {}, Sleeper sleeper = nullptr, RandomSource random = nullptr);

  // Calls `attempt(n)` (n = 1, 2, ...) until it succeeds, fails in a way that is not retryable,
  // the attempts are used up, the quota is empty or the context ends. Returns the last result.
  Result<http::Response> run(const Context& ctx,
                             const std::function<Result<http::Response>(int attempt)>& attempt);

  // The backoff before the retry that follows `attemptsMade` failed attempts.
  std::chrono::milliseconds backoff(int attemptsMade, FailureKind kind);
  int availableQuota() const;
  const RetryOptions& options() const { return options_; }
  // The bound on requests in flight now; zero without one.
  std::size_t inFlightLimit() const { return window_ ? window_->limit() : 0; }

 private:
  bool acquire(int cost);
  void release(int amount);

  // One attempt, inside the window when there is one.
  Result<http::Response> attemptInWindow(const Context& ctx,
                                         const std::function<Result<http::Response>(int attempt)>& attempt,
                                         int n);

  RetryOptions options_;
  std::unique_ptr<CongestionWindow> window_;
  Sleeper sleeper_;
  RandomSource random_;
  mutable std::mutex mutex_;
  int quota_;
};

}  // namespace vorlis::aws
