// The CloudWatch operation of the conformance table (the Query protocol; generate.js sets the
// JavaScript SDK to it).
#include "aws/cloudwatch.hpp"
#include "core/time_text.hpp"
#include "harness.hpp"
#include "output_json.hpp"

namespace vorlis::conformance {

// The input is filled member by member, unlike the positional braces used for smaller inputs, so
// each value is tied to its name.
void addCloudWatchOperations(Registry& r) {
  r.add("cloudwatch", "GetMetricStatistics", [](const Context& ctx, const Case& c, const ClientFactory& f) {
    aws::cloudwatch::GetMetricStatisticsInput in;
    in.Namespace = str(c.input, "Namespace");
    in.MetricName = str(c.input, "MetricName");
    // Dimensions must be in the case, if only as an empty array, because at() throws on a missing
    // member. The same holds for Statistics.
    for (const auto& d : c.input.at("Dimensions"))
      in.Dimensions.push_back({str(d, "Name"), str(d, "Value")});
    // Times stand in the table as {"$date": "<ISO 8601 text>"}, since JSON has no date type. The
    // text has to parse: value() is taken without a check.
    in.StartTime = parseIso8601(c.input.at("StartTime").at("$date").get<std::string>()).value();
    in.EndTime = parseIso8601(c.input.at("EndTime").at("$date").get<std::string>()).value();
    in.Period = c.input.at("Period").get<int>();
    for (const auto& s : c.input.at("Statistics"))
      in.Statistics.push_back(s.get<std::string>());
    return out::of(aws::cloudwatch::Client(f.client(aws::Service::kCloudWatch)).GetMetricStatistics(ctx, in),
                   [](const auto& o) {
                     return nlohmann::json{{"Label", o.Label},
                                           {"Datapoints", out::list(o.Datapoints, [](const auto& d) {
                                              // CloudWatch returns only the statistics that were
                                              // asked for, so each of the five may be unset and
                                              // goes through out::opt. Timestamp and Unit are
                                              // written directly.
                                              return nlohmann::json{{"Timestamp", out::time(d.Timestamp)},
                                                                    {"SampleCount", out::opt(d.SampleCount)},
                                                                    {"Average", out::opt(d.Average)},
                                                                    {"Sum", out::opt(d.Sum)},
                                                                    {"Minimum", out::opt(d.Minimum)},
                                                                    {"Maximum", out::opt(d.Maximum)},
                                                                    {"Unit", d.Unit}};
                                            })}};
                   });
  });
  // Both entries are added to the same service's list, and neither replaces the other.
  r.knownDifference(
      "cloudwatch", "content-type",
      "Query bodies are declared \"application/x-www-form-urlencoded; charset=utf-8\" as botocore and "
      "awscli declare them; the JavaScript SDK leaves the charset out. CloudWatch accepts both.");
  r.knownDifference(
      "cloudwatch", "x-amz-content-sha256",
      "the JavaScript SDK also sends and signs the payload hash header outside S3; vorlis sends it only to "
      "S3, which requires it. CloudWatch does not need it.");
}

}  // namespace vorlis::conformance
