// GetMetricStatistics over real HTTPS against the emulator, with the request shape of the
// distribution metrics: namespace, metric, the two dimensions, a one-day period, one statistic.

#include "aws/cloudwatch.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "aws/errors.hpp"
#include "awsemu/core/accounts.hpp"
#include "awsemu/core/emulator.hpp"

namespace vorlis::aws {
namespace {

// Reads CloudWatch statistics through the client from an emulator started for each test. seed()
// stores datapoints through the emulator's control route over plain HTTP, and query() builds the
// matching request, which the client then sends over HTTPS. Both must name the same namespace,
// metric and dimensions, or the answer is an empty series and not an error.
class CloudWatchEmulator : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = awsemu::startEmulator(awsemu::Options{});
    ASSERT_TRUE(started) << started.error().message();
    emu_ = std::move(*started);
    transport_ = std::make_shared<http::Client>(http::ClientOptions{.caFile = emu_->caFile().string()});
    ClientDependencies deps;
    deps.credentials =
        staticCredentials({std::string(awsemu::defaults::kAdminAccessKeyId),
                           std::string(awsemu::defaults::kAdminSecretAccessKey), "", std::nullopt});
    deps.transport = transport_;
    std::string endpoint = emu_->httpsEndpoint();
    deps.endpoints = EndpointResolver([endpoint](std::string_view name) -> std::optional<std::string> {
      if (name == "AWS_ENDPOINT_URL") return endpoint;
      return std::nullopt;
    });
    deps.retry.maxAttempts = 1;
    // CloudFront reports its metrics in us-east-1, wherever the origin lies.
    cw_ = std::make_unique<cloudwatch::Client>("us-east-1", deps);
  }

  // A fatal failure in here ends only this helper, not the test that called it.
  void seed(const nlohmann::json& body) {
    http::Request r;
    r.method = "POST";
    r.url = emu_->httpEndpoint() + "/_awsemu/monitoring/seed";
    r.headers.add("Content-Type", "application/json");
    r.body = http::Body::bytes(body.dump());
    auto resp = transport_->send(ctx_, r);
    ASSERT_TRUE(resp) << resp.error().message();
    ASSERT_EQ(resp->status, 200) << resp->body;
  }

  cloudwatch::GetMetricStatisticsInput query(std::string metric, std::string statistic) {
    // The time is read once, so that the window is exactly 24 hours, the same length as the 86400
    // s period.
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
  std::unique_ptr<awsemu::Emulator> emu_;
  std::shared_ptr<http::Client> transport_;
  std::unique_ptr<cloudwatch::Client> cw_;
};

TEST_F(CloudWatchEmulator, ReadsTheDatapointsOfADistributionMetric) {
  // The datapoints lie one and two hours back, well inside the 24 hours that query() asks for.
  seed({{"namespace", "AWS/CloudFront"},
        {"metric", "Requests"},
        {"dimensions",
         {{{"Name", "DistributionId"}, {"Value", "E1SITE"}}, {{"Name", "Region"}, {"Value", "Global"}}}},
        {"datapoints", {{{"seconds_ago", 3600}, {"sum", 40}}, {{"seconds_ago", 7200}, {"sum", 2.5}}}}});
  auto out = cw_->GetMetricStatistics(ctx_, query("Requests", "Sum"));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->Label, "Requests");
  // The number of datapoints is left open, because the two values may fall into one period or into
  // two. Their total is 40 + 2.5 = 42.5 either way.
  ASSERT_FALSE(out->Datapoints.empty());
  double sum = 0;
  for (const auto& d : out->Datapoints) {
    ASSERT_TRUE(d.Sum);
    EXPECT_TRUE(d.Timestamp);
    // Only the requested statistic is filled in; the others stay empty and do not read as zero.
    EXPECT_FALSE(d.Average);
    sum += *d.Sum;
  }
  EXPECT_DOUBLE_EQ(sum, 42.5);
}

TEST_F(CloudWatchEmulator, AnswersNoDatapointsForAnUnknownSeries) {
  // Nothing was seeded in this test, so any series is unknown to the emulator.
  auto out = cw_->GetMetricStatistics(ctx_, query("5xxErrorRate", "Average"));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->Datapoints.empty());
}

TEST_F(CloudWatchEmulator, RefusesAQueryWithoutStatistics) {
  auto q = query("Requests", "Sum");
  // Everything else in the query stays valid, so the 400 can only come from the missing statistic.
  q.Statistics.clear();
  auto out = cw_->GetMetricStatistics(ctx_, q);
  ASSERT_FALSE(out);
  EXPECT_EQ(httpStatus(out.error()), 400) << out.error().message();
}

}  // namespace
}  // namespace vorlis::aws
