/*
 * Helpers for services that speak the AWS Query protocol: they read form and query parameters and
 * build the XML answer, where begin must create the root before finish adds the metadata and
 * serializes it.
 */
#include "awsemu/services/query.hpp"

#include <fmt/format.h>

#include <cctype>

#include "awsemu/services/xml_util.hpp"

namespace awsemu::query {

Params params(const Request& request) {
  Params out = parseForm(request.body);
  for (const auto& pair : request.query)
    out.push_back(pair);
  return out;
}

// Case-sensitive; the first match wins, so a body parameter hides a query one.
std::optional<std::string> param(const Params& params, std::string_view name) {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// Reads prefix.member.1, prefix.member.2 and so on, stopping at the first missing number.
std::vector<std::string> members(const Params& params, std::string_view prefix) {
  std::vector<std::string> out;
  for (int i = 1;; ++i) {
    auto value = param(params, fmt::format("{}.member.{}", prefix, i));
    if (!value) break;
    out.push_back(*value);
  }
  return out;
}

pugi::xml_node begin(pugi::xml_document& doc, std::string_view action, std::string_view xmlNamespace) {
  pugi::xml_node root = xml::add(doc, fmt::format("{}Response", action));
  root.append_attribute("xmlns").set_value(std::string(xmlNamespace).c_str());
  return xml::add(root, fmt::format("{}Result", action));
}

Response finish(pugi::xml_document& doc, std::string_view requestId) {
  pugi::xml_node meta = xml::add(doc.document_element(), "ResponseMetadata");
  xml::add(meta, "RequestId", requestId);
  Response r = Response::xml(200, xml::document(doc));
  r.headers["Content-Type"] = "text/xml";
  r.headers["x-amzn-RequestId"] = std::string(requestId);
  return r;
}

std::string urlEncode(std::string_view text) {
  std::string out;
  // Works on bytes: a space gives %20, and é in UTF-8 gives %C3%A9. Unsigned values keep
  // std::isalnum defined.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace awsemu::query
