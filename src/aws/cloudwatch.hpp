#pragma once
// The CloudWatch client (Query protocol, version 2010-08-01, signing name "monitoring"): the metric
// statistics of a CloudFront distribution. CloudFront publishes its metrics in us-east-1. Shapes are
// named as in AWS's model. Thread-safe.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aws/client.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/time.hpp"

namespace vorlis::aws::cloudwatch {

struct Dimension {
  std::string Name{};
  std::string Value{};
};

struct Datapoint {
  std::optional<Time> Timestamp{};
  std::optional<double> SampleCount{};
  std::optional<double> Average{};
  std::optional<double> Sum{};
  std::optional<double> Minimum{};
  std::optional<double> Maximum{};
  std::string Unit{};
};

struct GetMetricStatisticsInput {
  std::string Namespace{};  // "AWS/CloudFront"
  std::string MetricName{};
  std::vector<Dimension> Dimensions{};  // sent in this order
  Time StartTime;
  Time EndTime;
  int Period = 60;                        // seconds
  std::vector<std::string> Statistics{};  // "Sum", "Average", ...
  std::string Unit{};
};
struct GetMetricStatisticsOutput {
  std::string Label{};
  // In the order the service returned them.
  std::vector<Datapoint> Datapoints{};
};

class Client {
 public:
  explicit Client(std::shared_ptr<ServiceClient> service);
  Client(std::string region, ClientDependencies deps);

  Result<GetMetricStatisticsOutput> GetMetricStatistics(const Context& ctx,
                                                        const GetMetricStatisticsInput& input);

 private:
  std::shared_ptr<ServiceClient> service_;
};

}  // namespace vorlis::aws::cloudwatch
