#pragma once
// The AWS Query protocol as IAM and CloudWatch speak it: form parameters in, an XML envelope out.

#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "awsemu/core/http.hpp"

namespace awsemu::query {

using Params = std::vector<std::pair<std::string, std::string>>;

// The form body and query string parameters of a request.
Params params(const Request& request);
std::optional<std::string> param(const Params& params, std::string_view name);
// "Prefix.member.1", "Prefix.member.2", … in order, stopping at the first gap.
std::vector<std::string> members(const Params& params, std::string_view prefix);

// Starts <{action}Response xmlns=…><{action}Result> and returns the Result element.
pugi::xml_node begin(pugi::xml_document& doc, std::string_view action, std::string_view xmlNamespace);
// Adds the ResponseMetadata and serialises the document.
Response finish(pugi::xml_document& doc, std::string_view requestId);

// Percent-encoding of everything but RFC 3986's unreserved characters, as IAM returns documents.
std::string urlEncode(std::string_view text);

}  // namespace awsemu::query
