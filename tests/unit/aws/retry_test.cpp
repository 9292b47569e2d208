// The standard retry mode: classification, backoff, quota and the retry loop, with an injected
// sleeper and random source so that nothing waits.

#include "aws/retry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "aws/errors.hpp"

namespace vorlis::aws {
namespace {

Error api(std::string code, int status) {
  return apiError(ApiError{"S3", "PutObject", std::move(code), "", "", status});
}

Error transport(http::TransportFailure failure, bool delivered = false) {
  return Error::withPayload("transport", http::TransportError{failure, delivered});
}

TEST(RetryClassification, ApiCodesAndStatuses) {
  struct Case {
    std::string code;
    int status;
    FailureKind kind;
  } cases[] = {
      {"Throttling", 400, FailureKind::kThrottling},
      {"ThrottlingException", 400, FailureKind::kThrottling},
      {"TooManyRequestsException", 400, FailureKind::kThrottling},
      {"SlowDown", 503, FailureKind::kThrottling},
      {"RequestLimitExceeded", 400, FailureKind::kThrottling},
      {"TooManyRequests", 429, FailureKind::kThrottling},
      {"InternalError", 500, FailureKind::kTransient},
      {"BadGateway", 502, FailureKind::kTransient},
      {"ServiceUnavailable", 503, FailureKind::kTransient},
      {"GatewayTimeout", 504, FailureKind::kTransient},
      {"RequestTimeout", 400, FailureKind::kTransient},
      {"NotImplemented", 501, FailureKind::kNotRetryable},
      {"NoSuchKey", 404, FailureKind::kNotRetryable},
      {"PreconditionFailed", 412, FailureKind::kNotRetryable},
      {"AccessDenied", 403, FailureKind::kNotRetryable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classifyFailure(wrap("outer", api(c.code, c.status))), c.kind) << c.code;
  }
}

TEST(RetryClassification, TransportFailures) {
  using F = http::TransportFailure;
  EXPECT_EQ(classifyFailure(transport(F::kConnectionReset)), FailureKind::kTransient);
  EXPECT_EQ(classifyFailure(transport(F::kConnectFailed)), FailureKind::kTransient);
  EXPECT_EQ(classifyFailure(transport(F::kTimeout)), FailureKind::kTimeout);
  for (F f : {F::kCancelled, F::kDeadline, F::kTls, F::kBodyTooLarge, F::kBodyConsumer, F::kRequestBody})
    EXPECT_EQ(classifyFailure(transport(f)), FailureKind::kNotRetryable) << toString(f);
  // A body already handed to the caller cannot be received again.
  EXPECT_EQ(classifyFailure(transport(F::kConnectionReset, true)), FailureKind::kNotRetryable);
  EXPECT_EQ(classifyFailure(Error("plain")), FailureKind::kNotRetryable);
}

TEST(RetryBackoff, FullJitterDoublesAndIsCapped) {
  double r = 0.5;
  Retryer retryer({}, nullptr, [&] { return r; });
  EXPECT_EQ(retryer.backoff(1, FailureKind::kTransient).count(), 100);   // 0.5 * 2 * 100
  EXPECT_EQ(retryer.backoff(2, FailureKind::kTransient).count(), 200);   // 0.5 * 4 * 100
  EXPECT_EQ(retryer.backoff(1, FailureKind::kThrottling).count(), 500);  // 0.5 * 2 * 500
  EXPECT_EQ(retryer.backoff(12, FailureKind::kTransient).count(), 20'000);
  r = 0.0;
  EXPECT_EQ(retryer.backoff(5, FailureKind::kTransient).count(), 0);
  r = 0.999;
  EXPECT_LT(retryer.backoff(1, FailureKind::kTransient).count(), 200);
}

struct Script {
  explicit Script(std::vector<Result<http::Response>> o = {}) : outcomes(std::move(o)) {}
  std::vector<Result<http::Response>> outcomes;
  std::vector<std::chrono::milliseconds> sleeps;
  int calls = 0;

  std::function<Result<http::Response>(int)> attempt() {
    return [this](int n) {
      EXPECT_EQ(n, calls + 1);
      return outcomes.at(static_cast<std::size_t>(calls++));
    };
  }
  Sleeper sleeper() {
    return [this](const Context&, std::chrono::milliseconds d) {
      sleeps.push_back(d);
      return Status();
    };
  }
};

Result<http::Response> okResponse() {
  return http::Response{200, {}, "ok"};
}

TEST(RetryLoop, RetriesUntilSuccessWithinTheAttempts) {
  Script s{{fail(api("ServiceUnavailable", 503)), fail(transport(http::TransportFailure::kConnectionReset)),
            okResponse()}};
  Retryer retryer({}, s.sleeper(), [] { return 0.5; });
  auto r = retryer.run(Context::background(), s.attempt());
  ASSERT_TRUE(r);
  EXPECT_EQ(s.calls, 3);
  ASSERT_EQ(s.sleeps.size(), 2u);
  EXPECT_EQ(s.sleeps[0].count(), 100);
  EXPECT_EQ(s.sleeps[1].count(), 200);
  // Two retries cost 10; the success refunds the last retry's cost.
  EXPECT_EQ(retryer.availableQuota(), 500 - 10 + 5);
}

TEST(RetryLoop, StopsAtMaxAttemptsAndReturnsTheLastError) {
  Script s{{fail(api("Throttling", 400)), fail(api("Throttling", 400)), fail(api("SlowDown", 503))}};
  Retryer retryer({}, s.sleeper(), [] { return 0.0; });
  auto r = retryer.run(Context::background(), s.attempt());
  ASSERT_FALSE(r);
  EXPECT_EQ(apiErrorCode(r.error()), "SlowDown");
  EXPECT_EQ(s.calls, 3);
}

TEST(RetryLoop, DoesNotRetryPermanentFailures) {
  Script s{{fail(api("NoSuchKey", 404))}};
  Retryer retryer({}, s.sleeper());
  auto r = retryer.run(Context::background(), s.attempt());
  ASSERT_FALSE(r);
  EXPECT_EQ(s.calls, 1);
  EXPECT_TRUE(s.sleeps.empty());
  EXPECT_EQ(retryer.availableQuota(), 500);
}

TEST(RetryLoop, AnEmptyQuotaStopsRetrying) {
  RetryOptions options;
  options.maxAttempts = 10;
  options.quotaCapacity = 12;  // two ordinary retries, or one after a timeout
  Script s;
  for (int i = 0; i < 10; ++i)
    s.outcomes.push_back(fail(api("InternalError", 500)));
  Retryer retryer(options, s.sleeper(), [] { return 0.0; });
  EXPECT_FALSE(retryer.run(Context::background(), s.attempt()));
  EXPECT_EQ(s.calls, 3);
  EXPECT_EQ(retryer.availableQuota(), 2);

  Script t{{fail(transport(http::TransportFailure::kTimeout)), okResponse()}};
  Retryer fresh(options, t.sleeper(), [] { return 0.0; });
  ASSERT_TRUE(fresh.run(Context::background(), t.attempt()));
  EXPECT_EQ(fresh.availableQuota(), 12);  // 12 - 10 + 10
}

TEST(RetryLoop, SuccessWithoutRetryRefillsByOne) {
  RetryOptions options;
  Script fails{
      {fail(api("InternalError", 500)), fail(api("InternalError", 500)), fail(api("InternalError", 500))}};
  Retryer retryer(options, fails.sleeper(), [] { return 0.0; });
  (void)retryer.run(Context::background(), fails.attempt());
  EXPECT_EQ(retryer.availableQuota(), 490);
  Script ok{{okResponse()}};
  (void)retryer.run(Context::background(), ok.attempt());
  EXPECT_EQ(retryer.availableQuota(), 491);
}

TEST(RetryLoop, AnEndedContextStopsTheWait) {
  Context ctx = Context::background().withCancel();
  int calls = 0;
  Retryer retryer({}, [&](const Context& c, std::chrono::milliseconds) -> Status {
    ctx.cancel();
    return c.check();
  });
  auto r = retryer.run(ctx, [&](int) -> Result<http::Response> {
    ++calls;
    return fail(api("InternalError", 500));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(is(r.error(), ErrCanceled));
  EXPECT_EQ(apiErrorCode(r.error()), "InternalError");
}

TEST(RetryLoop, SlowDownShrinksTheWindowAndAnswersGrowItBack) {
  RetryOptions options;
  options.maxInFlight = 4;
  options.minInFlight = 1;
  Script s{{fail(api("SlowDown", 503)), okResponse()}};
  Script next{{okResponse()}};
  Retryer retryer(options, s.sleeper(), [] { return 0.0; });
  ASSERT_EQ(retryer.inFlightLimit(), 4u);
  ASSERT_TRUE(retryer.run(Context::background(), s.attempt()));
  EXPECT_EQ(retryer.inFlightLimit(), 2u);  // halved by the SlowDown, one answer of two towards growth
  ASSERT_TRUE(retryer.run(Context::background(), next.attempt()));
  EXPECT_EQ(retryer.inFlightLimit(), 3u);

  Retryer unbounded({}, s.sleeper());
  EXPECT_EQ(unbounded.inFlightLimit(), 0u);
}

TEST(RetryLoop, AWindowBoundsTheAttemptsInFlight) {
  RetryOptions options;
  options.maxInFlight = 4;
  Retryer retryer(options, nullptr);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  auto attempt = [&](int) -> Result<http::Response> {
    const int now = ++inside;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --inside;
    return okResponse();
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(retryer.run(Context::background(), attempt));
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_LE(most.load(), 4);
  EXPECT_GE(most.load(), 1);
}

TEST(RetryOptionsFromEnvironment, ReadsModeAndAttempts) {
  auto env = [](std::map<std::string, std::string> vars) {
    return EnvLookup([vars](std::string_view n) -> std::optional<std::string> {
      auto it = vars.find(std::string(n));
      return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
  };
  auto defaults = retryOptionsFromEnvironment(env({}));
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->maxAttempts, 3);
  EXPECT_EQ(defaults->mode, RetryMode::kStandard);

  auto set = retryOptionsFromEnvironment(env({{"AWS_MAX_ATTEMPTS", "5"}, {"AWS_RETRY_MODE", "adaptive"}}));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->maxAttempts, 5);
  EXPECT_EQ(set->mode, RetryMode::kAdaptive);

  auto fromConfig = retryOptionsFromEnvironment(env({}), "legacy", "1");
  ASSERT_TRUE(fromConfig);
  EXPECT_EQ(fromConfig->mode, RetryMode::kLegacy);
  EXPECT_EQ(fromConfig->maxAttempts, 1);

  for (auto bad : {std::map<std::string, std::string>{{"AWS_MAX_ATTEMPTS", "0"}},
                   std::map<std::string, std::string>{{"AWS_MAX_ATTEMPTS", "three"}},
                   std::map<std::string, std::string>{{"AWS_MAX_ATTEMPTS", "-1"}},
                   std::map<std::string, std::string>{{"AWS_RETRY_MODE", "aggressive"}}})
    EXPECT_FALSE(retryOptionsFromEnvironment(env(bad)));
}

}  // namespace
}  // namespace vorlis::aws
