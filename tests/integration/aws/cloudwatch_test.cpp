// GetMetricStatistics over real HTTPS against the emulator, with the request shape of the
// distribution metrics: namespace, metric, the two dimensions, a one-day period, one statistic.

#include "aws/cloudwatch.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "aws/errors.hpp"
#include "awsemu/core/accounts.hpp"
#include "awsemu/core/emulator.hpp"
#include "support/emulator_fixture.hpp"

namespace vorlis::aws {
namespace {

// Writes datapoints into the emulator through its control channel and reads them back as
// statistics through the client, covering a known series, an unknown one and a request the service
// refuses. The fixture builds a new client for each test once the base fixture is up. Seeding has
// to come before the query, and the query must name the same namespace, metric and dimensions as
// the seed, because a series without data is an empty success and not an error.
class CloudWatchEmulator : public EmulatorTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp returns from that function alone; the wrapper ends
    // this one too, before a client is built on a fixture that did not start.
    ASSERT_NO_FATAL_FAILURE(EmulatorTest::SetUp());
    cw_ = std::make_unique<cloudwatch::Client>("us-east-1", dependencies());
  }

  void seed(const nlohmann::json& body) { control("monitoring/seed", body); }

  cloudwatch::GetMetricStatisticsInput query(std::string metric, std::string statistic) {
    // The clock is read once, so the window is exactly 24 hours, the same 86400 seconds as Period.
    const Time now = SystemClock().now();
    return {.Namespace = "AWS/CloudFront",
            .MetricName = std::move(metric),
            .Dimensions = {{"DistributionId", "E1SITE"}, {"Region", "Global"}},
            .StartTime = now.add(-std::chrono::hours(24)),
            .EndTime = now,
            .Period = 86400,
            .Statistics = {std::move(statistic)}};
  }

  Context ctx_ = Context::background();
  std::unique_ptr<cloudwatch::Client> cw_;
};

TEST_F(CloudWatchEmulator, ReadsTheDatapointsOfADistributionMetric) {
  seed({{"namespace", "AWS/CloudFront"},
        {"metric", "Requests"},
        {"dimensions",
         {{{"Name", "DistributionId"}, {"Value", "E1SITE"}}, {{"Name", "Region"}, {"Value", "Global"}}}},
        {"datapoints", {{{"seconds_ago", 3600}, {"sum", 40}}, {{"seconds_ago", 7200}, {"sum", 2.5}}}}});
  auto out = cw_->GetMetricStatistics(ctx_, query("Requests", "Sum"));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->Label, "Requests");
  ASSERT_FALSE(out->Datapoints.empty());
  // The two points may share a period or fall into two, so the test adds up whatever comes back:
  // 40 + 2.5 = 42.5 either way.
  double sum = 0;
  for (const auto& d : out->Datapoints) {
    ASSERT_TRUE(d.Sum);
    EXPECT_TRUE(d.Timestamp);
    EXPECT_FALSE(d.Average);
    sum += *d.Sum;
  }
  EXPECT_DOUBLE_EQ(sum, 42.5);
}

TEST_F(CloudWatchEmulator, AnswersNoDatapointsForAnUnknownSeries) {
  auto out = cw_->GetMetricStatistics(ctx_, query("5xxErrorRate", "Average"));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->Datapoints.empty());
}

TEST_F(CloudWatchEmulator, RefusesAQueryWithoutStatistics) {
  auto q = query("Requests", "Sum");
  q.Statistics.clear();
  auto out = cw_->GetMetricStatistics(ctx_, q);
  ASSERT_FALSE(out);
  EXPECT_EQ(httpStatus(out.error()), 400) << out.error().message();
}

}  // namespace
}  // namespace vorlis::aws
