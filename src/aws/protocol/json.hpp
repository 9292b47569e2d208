#pragma once
// The JSON 1.1 protocol (ACM): POST "/" with `X-Amz-Target: <prefix>.<Operation>` and a JSON body.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "aws/http.hpp"
#include "core/error.hpp"

namespace vorlis::aws::json11 {

inline constexpr std::string_view kContentType = "application/x-amz-json-1.1";

// Sets Content-Type and X-Amz-Target.
void setHeaders(http::Headers& headers, std::string_view targetPrefix, std::string_view operation);
// The body of a request ("{}" for an empty input); fails on text that is not valid UTF-8.
Result<std::string> encode(const nlohmann::json& input);
// Parses a response body; an empty body is an empty object.
Result<nlohmann::json> parse(std::string_view body);

}  // namespace vorlis::aws::json11
