/*
 * Encodes values for the request path and moves optional values into and out of headers. The two
 * encoders differ only in the slash: "a/b c" becomes "a/b%20c" as a key and "a%2Fb%20c" as a
 * label.
 */
#include "aws/protocol/restxml.hpp"

#include "aws/sigv4.hpp"

namespace vorlis::aws::restxml {

std::string encodeKey(std::string_view key) {
  return sigv4::uriEncode(key, true);
}

std::string encodeLabel(std::string_view label) {
  return sigv4::uriEncode(label, false);
}

void setOptional(http::Headers& headers, std::string_view name, const std::optional<std::string>& value) {
  if (value) headers.set(name, *value);
}

std::optional<std::string> etag(const http::Headers& headers) {
  // The normal spelling wins when both headers are present. The text is copied, so the result does
  // not depend on the headers' lifetime.
  if (auto v = headers.get("ETag")) return std::string(*v);
  if (auto v = headers.get("ETtag")) return std::string(*v);
  return std::nullopt;
}

}  // namespace vorlis::aws::restxml
