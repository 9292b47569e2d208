// The search after a create whose outcome is in doubt: bounded by 10 seconds of injected time,
// fenced by the lease before every lookup, and ended at once by a failure that a repeat cannot
// cure.

#include "site/common/uncertain_create.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <type_traits>
#include <vector>

#include "aws/errors.hpp"
#include "support/proven_site.hpp"

namespace vorlis::site {
namespace {

using std::chrono::milliseconds;

// A lease double that counts its assertions and can be made to lose the lease.
class FakeLease final : public LeaseFence {
 public:
  Status assertOwned(const Context& ctx) override {
    ++asserts;
    VORLIS_TRY(ctx.check());
    if (lostAfter >= 0 && asserts > lostAfter) return fail(lossError);
    return {};
  }

  int asserts = 0;
  int lostAfter = -1;  // negative: never lost
  Error lossError{"release mutation lease ownership was lost: lock replaced"};
};

Error api(std::string code, int status) {
  return aws::apiError({"ACM", "ListCertificates", std::move(code), "", "", status});
}

using Discover = std::function<Result<std::optional<std::string>>(const Context&)>;

class UncertainCreate : public ::testing::Test {
 protected:
  Result<std::optional<std::string>> run(const Discover& discover, LeaseFence& lease) {
    start_ = clock_.now();
    Mutation mutation(ctx_, lease, testing::provenSite());
    return reconcileUncertainCreate<std::string>(mutation, clock_, [&](const Context& c) {
      attemptTimes_.push_back(clock_.now().sub(start_));
      return discover(c);
    });
  }
  Time::Duration elapsed() const { return clock_.now().sub(start_); }

  Context ctx_ = Context::background();
  ManualClock clock_;
  FakeLease lease_;
  Time start_;
  std::vector<Time::Duration> attemptTimes_;
};

TEST_F(UncertainCreate, NotFoundWithoutErrorEndsAfterTenSecondsWithNothing) {
  auto result =
      run([](const Context&) -> Result<std::optional<std::string>> { return std::nullopt; }, lease_);

  ASSERT_TRUE(result) << result.error().message();
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(elapsed(), std::chrono::seconds(10));
  // Delays 200, 400, 800, 1600, then 2000 ms each: lookups at these offsets.
  const std::vector<Time::Duration> expected = {milliseconds(0),    milliseconds(200),  milliseconds(600),
                                                milliseconds(1400), milliseconds(3000), milliseconds(5000),
                                                milliseconds(7000), milliseconds(9000)};
  EXPECT_EQ(attemptTimes_, expected);
  EXPECT_EQ(lease_.asserts, static_cast<int>(expected.size()));
}

TEST_F(UncertainCreate, AccessDeniedEndsAtOnce) {
  auto result = run(
      [](const Context&) -> Result<std::optional<std::string>> {
        return fail(api("AccessDeniedException", 400));
      },
      lease_);

  ASSERT_FALSE(result);
  EXPECT_EQ(aws::apiErrorCode(result.error()), "AccessDeniedException");
  EXPECT_EQ(attemptTimes_.size(), 1u);
  EXPECT_EQ(elapsed(), Time::Duration::zero());
}

TEST_F(UncertainCreate, FindsTheResourceAfterRetryableFailures) {
  int calls = 0;
  auto result = run(
      [&](const Context&) -> Result<std::optional<std::string>> {
        ++calls;
        if (calls == 1) return fail(api("ResourceNotFoundException", 400));
        if (calls == 2) return fail(api("ThrottlingException", 400));
        if (calls == 3) return std::nullopt;
        return std::string("arn:aws:acm:us-east-1:123456789012:certificate/abc");
      },
      lease_);

  ASSERT_TRUE(result) << result.error().message();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(**result, "arn:aws:acm:us-east-1:123456789012:certificate/abc");
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(elapsed(), milliseconds(1400));
}

TEST_F(UncertainCreate, TimeoutReportsTheLastLookupsError) {
  // Retryable failures until the end: the last one is reported.
  auto failing = run(
      [&](const Context&) -> Result<std::optional<std::string>> {
        return fail(api("ServiceUnavailable", 503));
      },
      lease_);
  ASSERT_FALSE(failing);
  EXPECT_EQ(aws::apiErrorCode(failing.error()), "ServiceUnavailable");
  EXPECT_EQ(elapsed(), std::chrono::seconds(10));

  // A retryable failure followed by clean "not found" answers: nothing to report.
  int calls = 0;
  auto cleared = run(
      [&](const Context&) -> Result<std::optional<std::string>> {
        if (++calls == 1) return fail(api("NotFound", 404));
        return std::nullopt;
      },
      lease_);
  ASSERT_TRUE(cleared) << cleared.error().message();
  EXPECT_FALSE(cleared->has_value());
}

// The search runs under a held lease only: it takes the mutation, never a lease that may be absent.
static_assert(!std::is_invocable_v<decltype(&searchAfterUncertainCreate), const Context&, const Clock&,
                                   std::nullptr_t, const UncertainCreateAttempt&>);
static_assert(std::is_invocable_v<decltype(&searchAfterUncertainCreate), Mutation&, const Clock&,
                                  const UncertainCreateAttempt&>);

TEST_F(UncertainCreate, LostLeaseStopsTheSearchBeforeTheNextLookup) {
  lease_.lostAfter = 2;
  auto result =
      run([](const Context&) -> Result<std::optional<std::string>> { return std::nullopt; }, lease_);
  ASSERT_FALSE(result);
  EXPECT_TRUE(is(result.error(), lease_.lossError));
  EXPECT_EQ(attemptTimes_.size(), 2u);
}

TEST_F(UncertainCreate, CancelledCallerGetsItsCause) {
  const Error interrupted("interrupted");
  ctx_ = Context::background().withCancel();
  auto result = run(
      [&](const Context&) -> Result<std::optional<std::string>> {
        ctx_.cancel(interrupted);
        return fail(api("Throttling", 400));
      },
      lease_);
  ASSERT_FALSE(result);
  EXPECT_TRUE(is(result.error(), interrupted)) << result.error().message();
  EXPECT_EQ(attemptTimes_.size(), 1u);
}

}  // namespace
}  // namespace vorlis::site
