#pragma once
// The emulator's CloudWatch (signing name "monitoring"): GetMetricStatistics over datapoints that
// tests seed through the control API, in the Query protocol of the service model and in the JSON 1.0
// protocol (X-Amz-Target GraniteServiceVersion20100801.*) that current SDKs speak. Each request is
// answered in its own protocol, errors included: the JSON form is query-compatible, so its errors
// carry the Query codes in x-amzn-query-error as AWS's do.
//
// Control actions (POST /_awsemu/monitoring/<action>, JSON body):
//   seed   {"account_id": "…" (optional), "namespace": "AWS/CloudFront", "metric": "Requests",
//           "dimensions": [{"Name": "DistributionId", "Value": "E…"}, {"Name": "Region", "Value": "Global"}],
//           "datapoints": [{"seconds_ago": 3600 | "timestamp": "2024-05-01T12:00:00Z", "sum": 1, "average":
//           2,
//                           "minimum": 0, "maximum": 3, "sample_count": 4, "unit": "None"}]}
//   clear  {}
// The seeded series are saved in the emulator's state directory.

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "awsemu/core/runtime.hpp"
#include "awsemu/core/service.hpp"

namespace awsemu::cloudwatch {

inline constexpr std::string_view kXmlNamespace = "http://monitoring.amazonaws.com/doc/2010-08-01/";

struct Datapoint {
  Clock::TimePoint timestamp{};
  std::optional<double> sum, average, minimum, maximum, sampleCount;
  std::string unit = "None";
};

struct Series {
  std::string accountId;
  std::string metricNamespace;
  std::string metric;
  std::vector<std::pair<std::string, std::string>> dimensions;  // sorted by name
  std::vector<Datapoint> datapoints;
};

class CloudWatch : public Service {
 public:
  explicit CloudWatch(Runtime& runtime);

  std::string_view signingName() const override { return "monitoring"; }
  ErrorStyle errorStyle() const override { return {Protocol::kQuery, kXmlNamespace}; }
  // Query requests get Query errors; JSON 1.0 requests get JSON 1.0 errors with the same codes.
  ErrorStyle errorStyleFor(const Request& request) const override;
  std::string operationName(const Request& request) const override;
  Response handle(const Request& request) override;
  std::optional<Response> control(std::string_view action, const Request& request) override;
  // The seeded series, kept in a state directory like the other services' resources.
  nlohmann::json saveState() const override;
  void loadState(const nlohmann::json& state) override;

 private:
  Runtime& runtime_;
  mutable std::mutex mutex_;
  std::vector<Series> series_;
};

// Parses "2024-05-01T12:00:00Z" as vorlis::parseIso8601 does, and a time without a zone as UTC;
// nullopt when malformed.
std::optional<Clock::TimePoint> parseIso8601(std::string_view text);

}  // namespace awsemu::cloudwatch
