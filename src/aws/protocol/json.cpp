/*
 * Builds the headers and body of a JSON 1.1 call and parses its answer, reporting the JSON
 * library's failures as error results.
 */
#include "aws/protocol/json.hpp"

namespace vorlis::aws::json11 {

void setHeaders(http::Headers& headers, std::string_view targetPrefix, std::string_view operation) {
  headers.set("Content-Type", std::string(kContentType));
  headers.set("X-Amz-Target", fmt::format("{}.{}", targetPrefix, operation));
}

Result<std::string> encode(const nlohmann::json& input) {
  // A default-constructed json is null and would be written as "null", not as an object.
  if (input.is_null()) return std::string("{}");
  try {
    // The strict handler throws on invalid UTF-8, which the catch turns into an error.
    return input.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return fail("encode JSON request: {}", e.what());
  }
}

Result<nlohmann::json> parse(std::string_view body) {
  if (body.empty()) return nlohmann::json::object();
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) return fail("malformed JSON response");
  return doc;
}

}  // namespace vorlis::aws::json11
