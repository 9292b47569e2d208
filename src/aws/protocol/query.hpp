#pragma once
// The Query protocol (IAM, STS, CloudWatch): a form-encoded POST with Action and Version, answered
// with `<ActionResponse><ActionResult>...</ActionResult><ResponseMetadata>`. aws/query_client.hpp
// sends a form through a service client.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aws/protocol/xml.hpp"
#include "core/error.hpp"

namespace vorlis::aws::query {

inline constexpr std::string_view kContentType = "application/x-www-form-urlencoded; charset=utf-8";

class Form {
 public:
  Form(std::string_view action, std::string_view version);
  Form& add(std::string name, std::string value);
  // The Action the form was made for.
  std::string_view action() const { return params_.front().second; }
  // A list member: `name.member.N` (N from 1) for each value.
  Form& addList(std::string_view name, const std::vector<std::string>& values);
  // The encoded body: name=value pairs in the order added, each part percent-encoded.
  std::string encode() const;

 private:
  std::vector<std::pair<std::string, std::string>> params_;
};

// Parses a Query response and returns it with its `<ActionResult>` element (an empty node for
// operations without a result, and for an answer that carries none). As the official SDKs read it,
// the result is the `<ActionResult>` child of the root element whatever the root is named
// (`<ActionResponse>` from AWS); namespaces, unknown elements and the ResponseMetadata are ignored.
struct Response {
  xml::Document document;
  pugi::xml_node result;
};
Result<Response> parseResponse(std::string_view body, std::string_view action);

// Decodes a form/query component ('+' is a space), as IAM's URL-encoded policy documents need.
std::string decodeComponent(std::string_view text);

}  // namespace vorlis::aws::query
