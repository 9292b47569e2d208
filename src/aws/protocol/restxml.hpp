#pragma once
// REST-XML bindings (S3, CloudFront): URI labels, query and header members, timestamps and blobs
// as the models bind them. Bodies are built and read with aws/protocol/xml.hpp.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "aws/http.hpp"
#include "core/error.hpp"

namespace vorlis::aws::restxml {

// An S3 key as a path: every byte percent-encoded except unreserved characters and '/'.
std::string encodeKey(std::string_view key);
// A single path label (CloudFront ids, names): '/' is encoded too.
std::string encodeLabel(std::string_view label);

// Sets a header only when the value is present.
void setOptional(http::Headers& headers, std::string_view name, const std::optional<std::string>& value);

// Timestamps: headers use RFC 7231 ("Sun, 30 Aug 2015 12:36:00 GMT"), XML bodies ISO 8601
// ("2015-08-30T12:36:00Z", fractions accepted on input).
std::string formatHttpDate(std::chrono::system_clock::time_point time);
Result<std::chrono::system_clock::time_point> parseHttpDate(std::string_view text);
std::string formatIso8601(std::chrono::system_clock::time_point time);
Result<std::chrono::system_clock::time_point> parseIso8601(std::string_view text);

// The ETag header, or CloudFront UpdateFunction's `ETtag` spelling when ETag is absent.
std::optional<std::string> etag(const http::Headers& headers);

}  // namespace vorlis::aws::restxml
