// The traffic figures of the distribution and the probes of each host name (see inspector.hpp).
// Neither ever fails the inspection: what cannot be read is recorded as text.

#include "aws/cloudwatch.hpp"
#include "aws/http.hpp"
#include "dns/records.hpp"
#include "site/inspect/inspector.hpp"

namespace vorlis::site {

namespace {

constexpr std::string_view kMetricNamespace = "AWS/CloudFront";
// 24 hours of 3600 seconds are 86400, so one period spans the whole window below. Change the two
// together, or the average would cover just part of the window.
constexpr int kMetricPeriodSeconds = 86400;
constexpr std::chrono::hours kMetricWindow{24};

}  // namespace

// The clock is read once, so both ends of the window come from the same instant and lie exactly 24
// hours apart. CloudFront publishes its metrics under the Region dimension "Global", and a query
// without it finds no data.
Result<double> Inspector::cloudFrontMetric(const Context& ctx, std::string_view distributionID,
                                           std::string_view metric, std::string_view statistic) {
  const Time now = site_.clock().now();
  aws::cloudwatch::GetMetricStatisticsInput input{
      .Namespace = std::string(kMetricNamespace),
      .MetricName = std::string(metric),
      .Dimensions = {{"DistributionId", std::string(distributionID)}, {"Region", "Global"}},
      .StartTime = now.add(-std::chrono::duration_cast<Time::Duration>(kMetricWindow)),
      .EndTime = now,
      .Period = kMetricPeriodSeconds,
      .Statistics = {std::string(statistic)},
  };
  VORLIS_ASSIGN(const aws::cloudwatch::GetMetricStatisticsOutput answer,
                site_.cloudwatch().GetMetricStatistics(ctx, input));
  // Points of 120 and 30 requests give 150; a point without a Sum counts as 0.
  if (statistic == "Sum") {
    double sum = 0;
    for (const aws::cloudwatch::Datapoint& point : answer.Datapoints)
      sum += point.Sum.value_or(0);
    return sum;
  }
  // This check must precede back(), which is undefined on an empty list. A distribution without
  // traffic data thus reads as 0, not as an error.
  if (answer.Datapoints.empty()) return 0.0;
  return answer.Datapoints.back().Average.value_or(0);
}

// Each figure is stored as soon as it is read. If the 4xx query fails, the request count stays
// filled, the 5xx query is not sent and its field keeps the value it had.
void Inspector::readMetrics(const Context& ctx, Inspection& inspection) {
  const struct {
    std::string_view metric;
    std::string_view statistic;
    double* into;
  } queries[] = {
      {"Requests", "Sum", &inspection.Requests24Hours},
      {"4xxErrorRate", "Average", &inspection.Error4xxRate24Hours},
      {"5xxErrorRate", "Average", &inspection.Error5xxRate24Hours},
  };
  for (const auto& query : queries) {
    auto value = cloudFrontMetric(ctx, inspection.DistributionID, query.metric, query.statistic);
    if (!value) {
      inspection.MetricsError = value.error().message();
      return;
    }
    *query.into = *value;
  }
}

// The result is returned plainly, without a Status: lookup and probe failures are stored as text
// in it, so one bad host name does not stop the caller from going on to the next.
DomainInspection Inspector::inspectDomain(const Context& ctx, std::string_view hostname,
                                          std::string_view distributionDomain, bool probeHTTPS) {
  Resolver& resolver = site_.resolver();

  DomainInspection found;
  found.Domain = std::string(hostname);
  // The resolver answers for itself: the caller's cancellation does not cut a lookup short.
  const Context lookups = Context::background();
  auto canonical = resolver.lookupCNAME(lookups, hostname);
  auto addresses = resolver.lookupHost(lookups, hostname);
  if (canonical) found.CNAME = *canonical;
  if (addresses) found.Addresses = *addresses;
  // One failed lookup is not an error in itself: a name with addresses but no CNAME is normal.
  // DNSError is set when both fail, and then holds both reasons.
  if (!canonical && !addresses) {
    found.DNSError = fmt::format("CNAME: {}; address: {}", canonical.error(), addresses.error());
  }
  // After a failed CNAME lookup the name passed here is still empty, and the match is decided from
  // the remaining arguments.
  const DNSTargetMatch match = dnsTargetsDistribution(hostname, found.CNAME, distributionDomain);
  found.DNSMatches = match.matches;
  found.DNSMatchKnown = match.known;

  if (probeHTTPS) {
    aws::http::Request request;
    request.url = "https://" + std::string(hostname) + "/";
    request.followRedirects = true;
    // The body is not wanted: the transfer stops at its first byte.
    aws::http::ReceiveOptions receive;
    receive.consumer = [](std::span<const std::uint8_t>) -> Status {
      return fail(aws::http::ErrStopReceiving);
    };
    // Unlike the lookups, the probe runs under the caller's context, so cancellation ends it
    // early, as does the 15-second limit. An answer of 404 or 503 still counts as an answer and
    // goes into HTTPSStatus; HTTPSError is for requests that got none.
    auto answer = site_.https().send(ctx.withTimeout(kHTTPSProbeTimeout), request, receive);
    if (answer) {
      found.HTTPSStatus = answer->status;
    } else {
      found.HTTPSError = answer.error().message();
    }
  }
  return found;
}

}  // namespace vorlis::site
