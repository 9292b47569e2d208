#include "support/output_json.hpp"

#include "aws/protocol/restxml.hpp"
#include "core/crypto.hpp"

namespace vorlis::conformance::out {

json time(std::chrono::system_clock::time_point t) {
  auto us = std::chrono::floor<std::chrono::microseconds>(t);
  auto seconds = std::chrono::floor<std::chrono::seconds>(us);
  std::string text = aws::restxml::formatIso8601(seconds);  // "...:SSZ"
  text.insert(text.size() - 1, fmt::format(".{:06}", (us - seconds).count()));
  return json{{"$time", text}};
}

json time(const std::optional<std::chrono::system_clock::time_point>& t) {
  return t ? time(*t) : json(nullptr);
}

json blob(std::string_view bytes) {
  return json{{"$base64", crypto::base64Encode(bytes)}};
}

json map(const std::map<std::string, std::string, std::less<>>& m) {
  json entries = json::object();
  for (const auto& [k, v] : m)
    entries[k] = v;
  return json{{"$map", entries}};
}

}  // namespace vorlis::conformance::out
