/*
 * Wraps times, bytes and maps in an object with one marker member, so that the comparison can tell
 * them from ordinary strings and objects.
 */
#include "support/output_json.hpp"

#include "core/crypto.hpp"
#include "core/time_text.hpp"

namespace vorlis::conformance::out {

json time(Time t) {
  std::string text = formatRFC3339(t);  // "...:SSZ"
  // Goes in just before the final "Z". The padding to six digits keeps the place value: 5000 ns is
  // 5 µs and gives ".000005Z".
  text.insert(text.size() - 1, fmt::format(".{:06}", t.nanosecond() / 1000));
  return json{{"$time", text}};
}

json time(const std::optional<Time>& t) {
  return t ? time(*t) : json(nullptr);
}

json blob(std::string_view bytes) {
  return json{{"$base64", crypto::base64Encode(bytes)}};
}

json map(const std::map<std::string, std::string, std::less<>>& m) {
  // Starting from an object keeps an empty map as {} and not null.
  json entries = json::object();
  for (const auto& [k, v] : m)
    entries[k] = v;
  return json{{"$map", entries}};
}

}  // namespace vorlis::conformance::out
