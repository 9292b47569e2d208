#pragma once
// vorlis's operation outputs in the JSON form answers.js writes the SDK's in: the SDK's member
// names and nesting; numbers as numbers; blobs as {"$base64": ...}. Two forms tell the comparison
// what a value is: timestamps are {"$time": ISO 8601 UTC with microseconds} (the SDK writes its
// Date's ISO string, to the millisecond), maps {"$map": {...}} (their keys are data). An absent
// optional member is null.
//
// Where vorlis's type has a different shape, the runner writes it in the SDK's shape and says so:
// CloudFront's flattened list outputs go back under their list member (DistributionList, ...), a
// list member of vorlis is the SDK's {"Items": [...]}, a DistributionConfig is written through its
// accessors, STS credentials take the SDK's member names.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/time.hpp"

namespace vorlis::conformance::out {

using nlohmann::json;

json time(Time t);
json time(const std::optional<Time>& t);
json blob(std::string_view bytes);
json map(const std::map<std::string, std::string, std::less<>>& m);

template <class T>
json opt(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

template <class T, class F>
json list(const std::vector<T>& items, F&& each) {
  json out = json::array();
  for (const auto& i : items)
    out.push_back(each(i));
  return out;
}

// {"Items": [...]}: CloudFront's Quantity/Items lists.
template <class T, class F>
json items(const std::vector<T>& v, F&& each) {
  return json{{"Items", list(v, each)}};
}
inline json items(const std::vector<std::string>& v) {
  return json{{"Items", v}};
}

// The output of a call in JSON form, or its error.
template <class T, class F>
Result<json> of(const Result<T>& result, F&& toJson) {
  if (!result) return fail(result.error());
  return toJson(*result);
}
inline Result<json> of(const Status& status) {
  if (!status) return fail(status.error());
  return json::object();
}

}  // namespace vorlis::conformance::out
