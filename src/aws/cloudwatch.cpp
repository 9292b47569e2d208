/*
 * Fetches metric statistics from CloudWatch over the Query protocol. The input is flattened into
 * form parameters, query::call sends them through the shared service_, and the XML result is
 * turned into datapoints. Once the call has succeeded, absent or unreadable members become nullopt
 * or empty strings, so a partly readable datapoint is still returned.
 */
#include "aws/cloudwatch.hpp"

#include <cstdlib>

#include "aws/query_client.hpp"
#include "core/time_text.hpp"

namespace vorlis::aws::cloudwatch {
namespace {

// The whole text must be a number: "12.5" gives 12.5, but for "12x" strtod stops before the x and
// the result is nullopt. Empty text is caught first, because there the stop position equals the
// end and it would pass as 0.
std::optional<double> number(const pugi::xml_node& node, std::string_view name) {
  auto t = xml::childText(node, name);
  if (!t || t->empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(t->c_str(), &end);
  if (end != t->c_str() + t->size()) return std::nullopt;
  return v;
}

}  // namespace

// The service must not be null, since GetMetricStatistics dereferences it.
Client::Client(std::shared_ptr<ServiceClient> service) : service_(std::move(service)) {}

Client::Client(std::string region, ClientDependencies deps)
    : service_(std::make_shared<ServiceClient>(ServiceDescriptor{Service::kCloudWatch, std::move(region)},
                                               std::move(deps))) {}

Result<GetMetricStatisticsOutput> Client::GetMetricStatistics(const Context& ctx,
                                                              const GetMetricStatisticsInput& input) {
  query::Form form("GetMetricStatistics", service_->info().apiVersion);
  // Required members first, then the optional ones in model order, as the official SDKs send them.
  form.add("Namespace", input.Namespace).add("MetricName", input.MetricName);
  form.add("StartTime", formatRFC3339(input.StartTime))
      .add("EndTime", formatRFC3339(input.EndTime))
      .add("Period", std::to_string(input.Period));
  // Query lists count from 1, so Dimensions[0] is sent as Dimensions.member.1.Name and
  // Dimensions.member.1.Value; the shared index is what pairs them.
  for (std::size_t i = 0; i < input.Dimensions.size(); ++i) {
    form.add(fmt::format("Dimensions.member.{}.Name", i + 1), input.Dimensions[i].Name);
    form.add(fmt::format("Dimensions.member.{}.Value", i + 1), input.Dimensions[i].Value);
  }
  form.addList("Statistics", input.Statistics);
  if (!input.Unit.empty()) form.add("Unit", input.Unit);
  VORLIS_ASSIGN(query::Response parsed, query::call(ctx, *service_, form));

  GetMetricStatisticsOutput out;
  out.Label = xml::childText(parsed.result, "Label").value_or("");
  for (const auto& m : xml::children(xml::child(parsed.result, "Datapoints"), "member")) {
    Datapoint d;
    if (auto ts = xml::childText(m, "Timestamp")) {
      auto when = parseIso8601(*ts);
      // An unreadable timestamp leaves the field unset and keeps the datapoint.
      if (when) d.Timestamp = *when;
    }
    // nullopt means the answer held no usable value for that statistic, which differs from a
    // reported 0.
    d.SampleCount = number(m, "SampleCount");
    d.Average = number(m, "Average");
    d.Sum = number(m, "Sum");
    d.Minimum = number(m, "Minimum");
    d.Maximum = number(m, "Maximum");
    d.Unit = xml::childText(m, "Unit").value_or("");
    out.Datapoints.push_back(std::move(d));
  }
  return out;
}

}  // namespace vorlis::aws::cloudwatch
