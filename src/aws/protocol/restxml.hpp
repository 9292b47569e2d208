#pragma once
// REST-XML bindings (S3, CloudFront): URI labels, query and header members as the models bind them.
// Bodies are built and read with aws/protocol/xml.hpp; timestamps with core/time_text.hpp (headers
// carry HTTP dates, bodies ISO 8601).

#include <optional>
#include <string>
#include <string_view>

#include "aws/http.hpp"

namespace vorlis::aws::restxml {

// An S3 key as a path: every byte percent-encoded except unreserved characters and '/'.
std::string encodeKey(std::string_view key);
// A single path label (CloudFront ids, names): '/' is encoded too.
std::string encodeLabel(std::string_view label);

// Sets a header only when the value is present.
void setOptional(http::Headers& headers, std::string_view name, const std::optional<std::string>& value);

// The ETag header, or CloudFront UpdateFunction's `ETtag` spelling when ETag is absent.
std::optional<std::string> etag(const http::Headers& headers);

}  // namespace vorlis::aws::restxml
