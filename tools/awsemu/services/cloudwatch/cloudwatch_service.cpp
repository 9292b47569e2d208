/*
 * Answers metric queries from datapoints held in memory and lets tests fill, clear, save and
 * restore them. A query in either wire protocol is read into one MetricQuery, checked and
 * normalised by validate, matched against the stored series, and written back in the protocol it
 * came in. Both sides sort dimensions before comparing, so a series is found whatever order a
 * client lists them in. The series list is shared by queries, control actions and state saving,
 * and each of them holds the mutex while touching it.
 */
#include "awsemu/services/cloudwatch/cloudwatch_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "awsemu/core/policy.hpp"
#include "awsemu/services/query.hpp"
#include "awsemu/services/xml_util.hpp"
#include "core/time_text.hpp"

namespace awsemu::cloudwatch {
namespace {

using nlohmann::json;

// fmt's default form is the shortest text that reads back as the same double, so 0.1 is written as
// 0.1 and not padded with further digits.
std::string number(double value) {
  std::string text = fmt::format("{}", value);
  return text;
}

// The trailing dot belongs to the prefix, so cutting it off the header leaves the bare operation
// name.
constexpr std::string_view kJsonTargetPrefix = "GraniteServiceVersion20100801.";

// The statistics of a datapoint by their names in control requests and saved state; a statistic
// that was not seeded stays absent.
constexpr std::array<std::pair<const char*, std::optional<double> Datapoint::*>, 5> kStatistics = {{
    {"sum", &Datapoint::sum},
    {"average", &Datapoint::average},
    {"minimum", &Datapoint::minimum},
    {"maximum", &Datapoint::maximum},
    {"sample_count", &Datapoint::sampleCount},
}};

// JSON 1.0 requests name their operation in X-Amz-Target; Query requests carry an Action.
bool speaksJson(const Request& request) {
  // Presence alone decides the protocol, whatever operation the header names; operationName checks
  // the prefix separately.
  return !request.header("X-Amz-Target").empty();
}

Response controlAnswer(int status, const json& body) {
  return Response::json(status, body.dump());
}

// Pairs sort by name and then by value, so Region=Global, DistributionId=E1 becomes
// DistributionId=E1, Region=Global. Series are compared with plain vector equality, which only
// works when both sides went through here.
std::vector<std::pair<std::string, std::string>> sortedDimensions(
    std::vector<std::pair<std::string, std::string>> d) {
  std::sort(d.begin(), d.end());
  return d;
}

}  // namespace

// The text is tried as it stands first. Only if that is refused and the last character is a digit
// is it tried again with a Z, so "2024-05-01T12:00:00" is retried as "2024-05-01T12:00:00Z", while
// text ending in a letter is not. Empty text gives nullopt, since the emptiness check comes before
// back().
std::optional<Clock::TimePoint> parseIso8601(std::string_view text) {
  auto t = vorlis::parseIso8601(text);
  // CloudWatch reads a time without a zone as UTC.
  if (!t && !text.empty() && text.back() >= '0' && text.back() <= '9')
    t = vorlis::parseIso8601(std::string(text) + "Z");
  if (!t) return std::nullopt;
  return t->toSystem();
}

CloudWatch::CloudWatch(Runtime& runtime) : runtime_(runtime) {}

ErrorStyle CloudWatch::errorStyleFor(const Request& request) const {
  if (!speaksJson(request)) return errorStyle();
  // queryCompatible lets the JSON errors carry the Query error codes, so the same ApiFailure
  // serves both protocols.
  return {.protocol = Protocol::kJson, .xmlNamespace = {}, .jsonVersion = "1.0", .queryCompatible = true};
}

// A target header with the expected prefix takes precedence over an Action parameter. An operation
// other than GetMetricStatistics yields an empty name.
std::string CloudWatch::operationName(const Request& request) const {
  std::string action = query::param(query::params(request), "Action").value_or("");
  std::string_view target = request.header("X-Amz-Target");
  if (target.substr(0, kJsonTargetPrefix.size()) == kJsonTargetPrefix)
    action = std::string(target.substr(kJsonTargetPrefix.size()));
  return action == "GetMetricStatistics" ? action : "";
}

namespace {

// The protocol-neutral form of a request. The readers fill it without judging the values: a time
// that can't be read stays nullopt and an unusable period becomes 0, and validate turns both into
// errors.
struct MetricQuery {
  std::string metricNamespace;
  std::string metric;
  std::vector<std::pair<std::string, std::string>> dimensions;
  std::optional<Clock::TimePoint> start, end;
  long period = 0;
  std::vector<std::string> statistics;
  // Records only that extended statistics were asked for; it lets validate accept an empty
  // statistics list, and the points then carry just their timestamp and unit.
  bool extended = false;
};

// The Query form: Namespace, MetricName, Dimensions.member.N.Name/Value, Statistics.member.N, ...
std::optional<ApiFailure> readQueryForm(const query::Params& params, MetricQuery& q) {
  auto get = [&](std::string_view name) { return query::param(params, name).value_or(""); };
  // The first missing name in this order is the one reported, and an empty value counts as
  // missing.
  for (std::string_view required : {"Namespace", "MetricName", "StartTime", "EndTime", "Period"}) {
    if (get(required).empty())
      return ApiFailure{400, "MissingParameter", fmt::format("The parameter {} is required.", required), {}};
  }
  q.metricNamespace = get("Namespace");
  q.metric = get("MetricName");
  q.start = parseIso8601(get("StartTime"));
  q.end = parseIso8601(get("EndTime"));
  // Text that is not a number gives 0, which validate refuses.
  q.period = std::atol(get("Period").c_str());
  q.statistics = query::members(params, "Statistics");
  q.extended = !query::members(params, "ExtendedStatistics").empty();
  // Numbering starts at 1 and stops at the first gap: with members 1 and 3 given, only 1 is read.
  // A name without a value is kept with an empty value.
  for (int i = 1;; ++i) {
    auto name = query::param(params, fmt::format("Dimensions.member.{}.Name", i));
    if (!name) break;
    q.dimensions.emplace_back(*name, get(fmt::format("Dimensions.member.{}.Value", i)));
  }
  return std::nullopt;
}

// Accepts epoch seconds or ISO 8601 text, so 1714564800 and "2024-05-01T12:00:00Z" mean the same
// moment. Other JSON types give nullopt, which validate reports as an invalid time.
std::optional<Clock::TimePoint> jsonTime(const json& value) {
  if (value.is_number()) {
    auto t = vorlis::timeFromEpochSeconds(value.get<double>());
    if (!t) return std::nullopt;
    return t->toSystem();
  }
  if (value.is_string()) return parseIso8601(value.get<std::string>());
  return std::nullopt;
}

// The JSON 1.0 input of current SDKs: the same members, timestamps as epoch seconds.
std::optional<ApiFailure> readJsonInput(const json& body, MetricQuery& q) {
  // Only presence is checked here, so unlike in the Query form an empty string passes this step.
  // It also makes the body[...] lookups below valid, as operator[] needs an existing key on a
  // const object.
  for (const char* required : {"Namespace", "MetricName", "StartTime", "EndTime", "Period"}) {
    if (!body.contains(required))
      return ApiFailure{400, "MissingParameter", fmt::format("The parameter {} is required.", required), {}};
  }
  q.metricNamespace = body.value("Namespace", "");
  q.metric = body.value("MetricName", "");
  q.start = jsonTime(body["StartTime"]);
  q.end = jsonTime(body["EndTime"]);
  // Testing the type first avoids the exception get would throw on a string; the 0 is refused by
  // validate.
  q.period = body["Period"].is_number() ? body["Period"].get<long>() : 0;
  for (const auto& s : body.value("Statistics", json::array()))
    q.statistics.push_back(s.get<std::string>());
  q.extended = !body.value("ExtendedStatistics", json::array()).empty();
  for (const auto& d : body.value("Dimensions", json::array()))
    q.dimensions.emplace_back(d.value("Name", ""), d.value("Value", ""));
  return std::nullopt;
}

// Shared by both protocols, and must succeed before handle dereferences the start and end times.
// It takes the query by reference because it also puts the dimensions into the order the stored
// series use.
std::optional<ApiFailure> validate(MetricQuery& q) {
  if (!q.start || !q.end)
    return ApiFailure{400, "InvalidParameterValue", "StartTime and EndTime must be ISO 8601 times.", {}};
  // Below 60 each positive period passes, from 60 on only multiples of it: 30 and 120 are
  // accepted, 0 and 90 are refused.
  if (q.period <= 0 || (q.period >= 60 && q.period % 60 != 0))
    return ApiFailure{400, "InvalidParameterValue", "The parameter Period must be a multiple of 60.", {}};
  if (q.statistics.empty() && !q.extended)
    return ApiFailure{
        400, "InvalidParameterCombination", "Either Statistics or ExtendedStatistics must be given.", {}};
  for (const auto& s : q.statistics) {
    if (s != "Sum" && s != "Average" && s != "Minimum" && s != "Maximum" && s != "SampleCount")
      return ApiFailure{400, "InvalidParameterValue", "Unknown statistic " + s, {}};
  }
  q.dimensions = sortedDimensions(std::move(q.dimensions));
  return std::nullopt;
}

}  // namespace

// Works in a fixed order: authorization, reading the input, validation, lookup, rendering. A
// caller without permission thus gets the access error even when the request is malformed too.
Response CloudWatch::handle(const Request& request) {
  const bool jsonProtocol = speaksJson(request);
  std::string partition = runtime_.partition();
  std::string action = "cloudwatch:GetMetricStatistics";
  // Every failure goes through here, so errors are styled for the protocol of the request and
  // carry its id.
  auto fail = [&](const ApiFailure& f) {
    return errorResponse(errorStyleFor(request), f, request.requestId);
  };
  if (!authorize(runtime_.policy(), accessRequest(request, action, "*", partition), std::nullopt,
                 request.caller.accountId)) {
    // The failure is built with the Query code in both protocols; fail then renders it in the
    // caller's own style.
    return fail(accessDeniedFailure(Protocol::kQuery, fmt::format("User: {} is not authorized to perform: {}",
                                                                  request.caller.arn(partition), action)));
  }
  MetricQuery q;
  std::optional<ApiFailure> problem;
  if (jsonProtocol) {
    // The last argument turns parse exceptions off, so broken JSON comes back as a discarded
    // value. An empty body counts as an empty object and therefore fails with MissingParameter
    // instead of SerializationException.
    json body = request.body.empty() ? json::object() : json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
      return fail(ApiFailure{400, "SerializationException", "The request body is not a JSON object.", {}});
    problem = readJsonInput(body, q);
  } else {
    problem = readQueryForm(query::params(request), q);
  }
  if (!problem) problem = validate(q);
  if (problem) return fail(*problem);

  // Matching points are copied out, so the lock is released before the answer is rendered. They
  // keep the order in which they were stored.
  std::vector<Datapoint> found;
  {
    std::lock_guard lock(mutex_);
    for (const auto& series : series_) {
      // Dimensions must match completely: a query naming only DistributionId does not find a
      // series stored with DistributionId and Region.
      if (series.accountId != request.caller.accountId || series.metricNamespace != q.metricNamespace ||
          series.metric != q.metric || series.dimensions != q.dimensions)
        continue;
      for (const auto& p : series.datapoints) {
        // The range includes the start and excludes the end: for 12:00 to 13:00, a point at 12:00
        // is returned and one at 13:00 is not. Adjacent ranges therefore never return the same
        // point twice.
        if (p.timestamp >= *q.start && p.timestamp < *q.end) found.push_back(p);
      }
    }
  }
  auto wanted = [&](std::string_view stat) {
    return std::find(q.statistics.begin(), q.statistics.end(), stat) != q.statistics.end();
  };
  // Keyed by the names the API uses, unlike kStatistics with its control and state names. The
  // order here is the order of the elements in the XML answer.
  const std::vector<std::pair<std::string_view, std::optional<double> Datapoint::*>> stats = {
      {"SampleCount", &Datapoint::sampleCount},
      {"Average", &Datapoint::average},
      {"Sum", &Datapoint::sum},
      {"Minimum", &Datapoint::minimum},
      {"Maximum", &Datapoint::maximum}};
  if (jsonProtocol) {
    json points = json::array();
    for (const auto& p : found) {
      json point = {{"Timestamp", std::chrono::duration<double>(p.timestamp.time_since_epoch()).count()},
                    {"Unit", p.unit}};
      for (const auto& [name, member] : stats) {
        // A statistic that was asked for but never seeded is answered as 0; one that was not asked
        // for is left out.
        if (wanted(name)) point[std::string(name)] = (p.*member).value_or(0);
      }
      points.push_back(std::move(point));
    }
    Response r = Response::json(200, json{{"Label", q.metric}, {"Datapoints", points}}.dump(),
                                "application/x-amz-json-1.0");
    // The JSON body has no place for the request id, so it travels as a header; the Query form
    // hands it to query::finish.
    r.headers["x-amzn-RequestId"] = request.requestId;
    return r;
  }
  pugi::xml_document doc;
  pugi::xml_node result = query::begin(doc, "GetMetricStatistics", kXmlNamespace);
  xml::add(result, "Label", q.metric);
  pugi::xml_node points = xml::add(result, "Datapoints");
  for (const auto& p : found) {
    pugi::xml_node m = xml::add(points, "member");
    xml::add(m, "Timestamp", iso8601(p.timestamp));
    for (const auto& [name, member] : stats) {
      if (wanted(name)) xml::add(m, name, number((p.*member).value_or(0)));
    }
    xml::add(m, "Unit", p.unit);
  }
  return query::finish(doc, request.requestId);
}

// The body is parsed before the action is looked at, so a malformed one gets a 400 whatever the
// action. Actions or methods not handled here return nullopt.
std::optional<Response> CloudWatch::control(std::string_view action, const Request& request) {
  json body = request.body.empty() ? json::object() : json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return controlAnswer(400, {{"error", "the body is not a JSON object"}});
  std::lock_guard lock(mutex_);
  if (action == "clear" && request.method == "POST") {
    series_.clear();
    return controlAnswer(200, {{"cleared", true}});
  }
  if (action != "seed" || request.method != "POST") return std::nullopt;
  // The series is built completely before series_ is touched, so a seed refused halfway leaves the
  // stored data as it was.
  Series s;
  s.accountId = body.value("account_id", std::string(defaults::kAccountId));
  s.metricNamespace = body.value("namespace", "");
  s.metric = body.value("metric", "");
  if (s.metricNamespace.empty() || s.metric.empty())
    return controlAnswer(400, {{"error", "namespace and metric are required"}});
  for (const auto& d : body.value("dimensions", json::array()))
    s.dimensions.emplace_back(d.value("Name", ""), d.value("Value", ""));
  s.dimensions = sortedDimensions(std::move(s.dimensions));
  // Read once, so points given by age keep exact distances: ages of 3600 and 7200 seconds end up
  // one hour apart.
  Clock::TimePoint now = runtime_.clock().now();
  for (const auto& p : body.value("datapoints", json::array())) {
    Datapoint d;
    // An explicit timestamp wins over seconds_ago. With neither, the age is 0 and the point lies
    // at the current time.
    if (p.contains("timestamp")) {
      auto t = parseIso8601(p["timestamp"].get<std::string>());
      if (!t) return controlAnswer(400, {{"error", "a datapoint timestamp is not ISO 8601"}});
      d.timestamp = *t;
    } else {
      d.timestamp = now - std::chrono::duration_cast<Clock::Duration>(
                              std::chrono::duration<double>(p.value("seconds_ago", 0.0)));
    }
    for (const auto& [key, member] : kStatistics) {
      // A key that is absent or not a number leaves the statistic unset, which saveState preserves
      // by omitting it.
      if (p.contains(key) && p[key].is_number()) d.*member = p[key].get<double>();
    }
    d.unit = p.value("unit", "None");
    s.datapoints.push_back(d);
  }
  auto existing = std::find_if(series_.begin(), series_.end(), [&](const Series& x) {
    return x.accountId == s.accountId && x.metricNamespace == s.metricNamespace && x.metric == s.metric &&
           x.dimensions == s.dimensions;
  });
  // Taken before the series may be moved from below.
  std::size_t count = s.datapoints.size();
  if (existing != series_.end()) {
    // Seeding the same series again appends, so repeating a seed doubles its points; "clear" is
    // the way to start over.
    existing->datapoints.insert(existing->datapoints.end(), s.datapoints.begin(), s.datapoints.end());
  } else {
    series_.push_back(std::move(s));
  }
  return controlAnswer(200, {{"seeded", count}});
}

json CloudWatch::saveState() const {
  std::lock_guard lock(mutex_);
  json series = json::array();
  for (const auto& s : series_) {
    json dimensions = json::array();
    for (const auto& [name, value] : s.dimensions)
      dimensions.push_back({{"Name", name}, {"Value", value}});
    json points = json::array();
    for (const auto& p : s.datapoints) {
      json point = {{"timestamp_ms", toMillis(p.timestamp)}, {"unit", p.unit}};
      for (const auto& [key, member] : kStatistics) {
        // Only seeded statistics are written, so after a reload an unset one is still
        // distinguishable from a seeded 0.
        if (p.*member) point[key] = *(p.*member);
      }
      points.push_back(std::move(point));
    }
    series.push_back({{"account_id", s.accountId},
                      {"namespace", s.metricNamespace},
                      {"metric", s.metric},
                      {"dimensions", std::move(dimensions)},
                      {"datapoints", std::move(points)}});
  }
  return {{"series", std::move(series)}};
}

// Replaces the stored series instead of merging into them. A state that is not an object changes
// nothing, while an object without "series" leaves the list empty.
void CloudWatch::loadState(const json& state) {
  if (!state.is_object()) return;
  std::lock_guard lock(mutex_);
  series_.clear();
  const json saved = state.value("series", json::array());
  for (const auto& item : saved) {
    Series s;
    s.accountId = item.value("account_id", "");
    s.metricNamespace = item.value("namespace", "");
    s.metric = item.value("metric", "");
    // Taken in saved order without sorting: saveState writes dimensions that control had already
    // sorted, and lookups depend on that order.
    for (const auto& d : item.value("dimensions", json::array()))
      s.dimensions.emplace_back(d.value("Name", ""), d.value("Value", ""));
    for (const auto& p : item.value("datapoints", json::array())) {
      Datapoint d;
      d.timestamp = fromMillis(p.value("timestamp_ms", std::int64_t{0}));
      d.unit = p.value("unit", "None");
      for (const auto& [key, member] : kStatistics) {
        if (p.contains(key) && p[key].is_number()) d.*member = p[key].get<double>();
      }
      s.datapoints.push_back(d);
    }
    series_.push_back(std::move(s));
  }
}

}  // namespace awsemu::cloudwatch
