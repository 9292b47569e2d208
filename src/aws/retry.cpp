/*
 * Runs a request attempt in a loop, sorting failures into kinds that set whether, at what quota
 * cost and after what delay it is repeated. In Retryer::run, control goes from the attempt, inside
 * the congestion window if there is one, to classifyFailure, then acquire, then the sleeper with
 * the delay from backoff, and round again. Concurrent runs on one Retryer share the quota under
 * mutex_ and the window. The options come from the caller, who can build them with
 * retryOptionsFromEnvironment.
 */
#include "aws/retry.hpp"

#include <algorithm>
#include <cmath>
#include <random>

#include "aws/errors.hpp"
#include "core/crypto.hpp"
#include "core/quote.hpp"

namespace vorlis::aws {
namespace {

constexpr std::string_view kThrottlingCodes[] = {
    "Throttling",
    "ThrottlingException",
    "ThrottledException",
    "RequestThrottledException",
    "TooManyRequestsException",
    "ProvisionedThroughputExceededException",
    "TransactionInProgressException",
    "RequestLimitExceeded",
    "BandwidthLimitExceeded",
    "LimitExceededException",
    "RequestThrottled",
    "SlowDown",
    "PriorRequestNotComplete",
    "EC2ThrottledException",
};

constexpr std::string_view kTransientCodes[] = {
    "RequestTimeout", "RequestTimeoutException", "InternalError", "InternalFailure", "ServiceUnavailable",
};

// Exact, case-sensitive match: "slowdown" does not match "SlowDown".
template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view code) {
  return std::find(std::begin(list), std::end(list), code) != std::end(list);
}

// Uniform in [0, 1) from the secure source; a failure there only costs the jitter.
double secureUnit() {
  std::uint8_t bytes[8];
  // The middle of the range halves the full backoff, so a failing random source does not turn
  // retries into immediate ones.
  if (!crypto::randomBytes(bytes)) return 0.5;
  std::uint64_t v = 0;
  for (auto b : bytes)
    v = (v << 8) | b;
  // A double holds 53 significant bits, so the top 53 of the 64 are kept and scaled by 2^-53. The
  // largest result is (2^53 - 1) / 2^53, still below 1.
  return static_cast<double>(v >> 11) * 0x1.0p-53;
}

}  // namespace

// The environment wins over the profile value, and a variable set to an empty string counts as
// unset. With neither given, the defaults of RetryOptions stay.
Result<RetryOptions> retryOptionsFromEnvironment(const EnvLookup& env,
                                                 std::optional<std::string> configRetryMode,
                                                 std::optional<std::string> configMaxAttempts) {
  RetryOptions options;
  std::optional<std::string> mode = env ? env("AWS_RETRY_MODE") : std::nullopt;
  if (!mode || mode->empty()) mode = std::move(configRetryMode);
  if (mode && !mode->empty()) {
    if (*mode == "standard") {
      options.mode = RetryMode::kStandard;
    } else if (*mode == "legacy") {
      options.mode = RetryMode::kLegacy;
    } else if (*mode == "adaptive") {
      options.mode = RetryMode::kAdaptive;
    } else {
      return fail("invalid retry mode {}: expected legacy, standard or adaptive", quote(*mode));
    }
  }
  std::optional<std::string> attempts = env ? env("AWS_MAX_ATTEMPTS") : std::nullopt;
  if (!attempts || attempts->empty()) attempts = std::move(configMaxAttempts);
  if (attempts && !attempts->empty()) {
    int n = 0;
    // Four characters allow at most 9999. Leading zeros pass, so "0003" gives 3.
    bool valid = attempts->size() <= 4;
    for (char c : *attempts) {
      if (c < '0' || c > '9') valid = false;
      n = n * 10 + (c - '0');
    }
    if (!valid || n < 1)
      return fail("invalid max attempts {}: expected a whole number of at least 1", quote(*attempts));
    options.maxAttempts = n;
  }
  return options;
}

FailureKind classifyApiFailure(std::string_view code, int status) {
  // Throttling is tested first, so a 503 with code "SlowDown" gets the longer throttling base
  // instead of the transient one.
  if (status == 429 || contains(kThrottlingCodes, code)) return FailureKind::kThrottling;
  if (status == 500 || status == 502 || status == 503 || status == 504 || contains(kTransientCodes, code))
    return FailureKind::kTransient;
  return FailureKind::kNotRetryable;
}

FailureKind classifyFailure(const Error& err) {
  if (const auto* t = http::transportError(err)) {
    // Comes before the switch, so even a timeout or reset is final once the body was delivered: a
    // repeat would deliver it again.
    if (t->bodyDelivered) return FailureKind::kNotRetryable;
    switch (t->failure) {
      case http::TransportFailure::kTimeout:
        return FailureKind::kTimeout;
      case http::TransportFailure::kConnectFailed:
      case http::TransportFailure::kConnectionReset:
        return FailureKind::kTransient;
      default:
        return FailureKind::kNotRetryable;
    }
  }
  if (const auto* api = as<ApiError>(err)) return classifyApiFailure(api->code, api->httpStatus);
  return FailureKind::kNotRetryable;
}

// Null callbacks are replaced by defaults here, so run and backoff call them unchecked. The quota
// starts full.
Retryer::Retryer(RetryOptions options, Sleeper sleeper, RandomSource random)
    : options_(options),
      window_(options.maxInFlight > 0
                  ? std::make_unique<CongestionWindow>(options.minInFlight, options.maxInFlight)
                  : nullptr),
      sleeper_(sleeper ? std::move(sleeper) : Sleeper([](const Context& ctx, std::chrono::milliseconds d) {
        return ctx.sleepFor(d);
      })),
      random_(random ? std::move(random) : RandomSource(&secureUnit)),
      quota_(options.quotaCapacity) {}

// Example with the default bases: r = 0.5 after one transient failure gives 0.5 x 2 x 100 = 100
// ms; after three throttled attempts, 0.5 x 8 x 500 = 2000 ms. The cap applies after the jitter,
// so long delays can all land on exactly maxBackoff.
std::chrono::milliseconds Retryer::backoff(int attemptsMade, FailureKind kind) {
  auto base = kind == FailureKind::kThrottling ? options_.throttlingBase : options_.transientBase;
  double r = std::clamp(random_(), 0.0, 1.0);
  // Bounds the power of two at 2^30 however many attempts are configured.
  double exponent = std::min(attemptsMade, 30);
  double ms = r * std::ldexp(1.0, static_cast<int>(exponent)) * static_cast<double>(base.count());
  ms = std::min(ms, static_cast<double>(options_.maxBackoff.count()));
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

int Retryer::availableQuota() const {
  std::lock_guard lock(mutex_);
  return quota_;
}

bool Retryer::acquire(int cost) {
  std::lock_guard lock(mutex_);
  // Refuses instead of waiting, and the quota never goes below zero. Check and subtraction share
  // one lock, so two threads cannot spend the same tokens.
  if (quota_ < cost) return false;
  quota_ -= cost;
  return true;
}

void Retryer::release(int amount) {
  std::lock_guard lock(mutex_);
  // Capped at the capacity, so a long run of successes cannot save up more retries than a fresh
  // client has.
  quota_ = std::min(options_.quotaCapacity, quota_ + amount);
}

Result<http::Response> Retryer::attemptInWindow(
    const Context& ctx, const std::function<Result<http::Response>(int attempt)>& attempt, int n) {
  if (!window_) return attempt(n);
  // The slot is local to this call, so it is not kept during the backoff sleep in run.
  VORLIS_ASSIGN(CongestionWindow::Slot slot, window_->acquire(ctx));
  Result<http::Response> result = attempt(n);
  // Any outcome other than throttling, including a timeout or a client error, is reported as not
  // throttled.
  window_->answered(!result && classifyFailure(result.error()) == FailureKind::kThrottling);
  return result;
}

Result<http::Response> Retryer::run(const Context& ctx,
                                    const std::function<Result<http::Response>(int attempt)>& attempt) {
  int lastCost = 0;
  for (int n = 1;; ++n) {
    Result<http::Response> result = attemptInWindow(ctx, attempt, n);
    if (result) {
      // Only the last retry is refunded. With default costs, a timeout, then a 503, then a success
      // moves the quota 500, 490, 485, 490.
      release(lastCost > 0 ? lastCost : options_.successIncrement);
      return result;
    }
    FailureKind kind = classifyFailure(result.error());
    // n counts the attempt just made, so maxAttempts = 3 returns here after the third failure,
    // without paying or sleeping.
    if (kind == FailureKind::kNotRetryable || n >= options_.maxAttempts || ctx.done()) return result;
    int cost = kind == FailureKind::kTimeout ? options_.timeoutRetryCost : options_.retryCost;
    // Paid before the sleep; if the sleep then fails, the tokens are not given back.
    if (!acquire(cost)) return result;
    lastCost = cost;
    // Joins both errors, so the caller sees the service failure as well as why the wait ended.
    if (Status slept = sleeper_(ctx, backoff(n, kind)); !slept)
      return fail(join(result.error(), slept.error()));
  }
}

}  // namespace vorlis::aws
