/*
 * Builds the requests of S3 operations and reads response headers and XML text back into values. A
 * request starts in bucketRequest or objectRequest, and the caller then adds headers and a body.
 * setSha256Checksum has to follow setBody, because it hashes the body already stored in the
 * request. The readers turn missing or malformed values into an empty string, no value, zero or
 * false; parseBody is the one that reports a failure.
 */
#include "aws/s3/wire.hpp"

#include <charconv>

#include "aws/protocol/restxml.hpp"
#include "core/crypto.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"

namespace vorlis::aws::s3::wire {
namespace {

constexpr std::string_view kMetaPrefix = "x-amz-meta-";

}  // namespace

OperationRequest bucketRequest(std::string operation, std::string method, std::string_view bucket,
                               std::string_view subresource, std::string_view expectedBucketOwner) {
  OperationRequest req;
  req.operation = std::move(operation);
  req.method = std::move(method);
  req.bucket = std::string(bucket);
  req.path = "/";
  if (!subresource.empty()) req.query.push_back({std::string(subresource), ""});
  setIfPresent(req.headers, "x-amz-expected-bucket-owner", expectedBucketOwner);
  return req;
}

OperationRequest objectRequest(std::string operation, std::string method, std::string_view bucket,
                               std::string_view key, std::string_view expectedBucketOwner, bool withId) {
  OperationRequest req;
  req.path = "/" + restxml::encodeKey(key);
  req.bucket = std::string(bucket);
  // Copies the operation name, so this has to stay ahead of the move below, which may leave the
  // string empty.
  if (withId) req.query.push_back({"x-id", operation});
  req.operation = std::move(operation);
  req.method = std::move(method);
  setIfPresent(req.headers, "x-amz-expected-bucket-owner", expectedBucketOwner);
  return req;
}

void setIfPresent(http::Headers& headers, std::string_view name, std::string_view value) {
  if (!value.empty()) headers.set(name, std::string(value));
}

void setBody(OperationRequest& request, std::string body, std::string_view contentType) {
  if (!contentType.empty()) request.headers.set("Content-Type", std::string(contentType));
  // The official SDKs sign the length of a non-empty body and send none for an empty one (the
  // transport then adds an unsigned "Content-Length: 0").
  if (!body.empty()) request.headers.set("Content-Length", std::to_string(body.size()));
  // The move comes last because the length above is read from the same string.
  request.body = http::Body::bytes(std::move(body));
}

void setSha256Checksum(OperationRequest& request) {
  request.headers.set("x-amz-sdk-checksum-algorithm", "SHA256");
  // The header takes Base64 of the raw digest, 44 characters, not the hex form used for payload
  // hashes.
  request.headers.set("x-amz-checksum-sha256", crypto::base64Encode(crypto::sha256(request.body.memory())));
}

std::string header(const http::Headers& headers, std::string_view name) {
  auto v = headers.get(name);
  return v ? std::string(*v) : std::string();
}

std::optional<std::int64_t> int64Header(const http::Headers& headers, std::string_view name) {
  auto v = headers.get(name);
  if (!v || v->empty()) return std::nullopt;
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
  // The whole value must be a number: "12abc" stops at the "a" and gives no value rather than 12.
  // A number too large for 64 bits gives none either.
  if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
  return out;
}

std::optional<Time> httpDateHeader(const http::Headers& headers, std::string_view name) {
  auto v = headers.get(name);
  if (!v) return std::nullopt;
  auto t = parseHttpDate(*v);
  if (!t) return std::nullopt;
  return *t;
}

Metadata metadata(const http::Headers& headers) {
  Metadata out;
  for (const auto& h : headers) {
    std::string name = text::lowerAscii(h.name);
    // The strict size test drops a bare "x-amz-meta-", which would give an empty key.
    // "X-Amz-Meta-Build" is stored under "build"; if a name repeats, the last value wins.
    if (name.size() > kMetaPrefix.size() && name.starts_with(kMetaPrefix))
      out[name.substr(kMetaPrefix.size())] = h.value;
  }
  return out;
}

Result<xml::Document> parseBody(std::string_view operation, std::string_view body) {
  auto doc = xml::parse(body);
  if (!doc) return fail(wrap(fmt::format("S3 {}: decode response", operation), doc.error()));
  return doc;
}

bool xmlBool(std::string_view text) {
  return text == "true";
}

std::int64_t xmlInt(std::string_view text) {
  std::int64_t out = 0;
  // The result is not checked: text without a leading number, or one out of range, leaves 0, and
  // "42x" reads as 42, where int64Header would give no value.
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

std::optional<Time> xmlTime(const pugi::xml_node& node, std::string_view name) {
  auto text = xml::childText(node, name);
  if (!text) return std::nullopt;
  // A timestamp that does not parse is treated like a missing element, so the caller cannot tell
  // the two apart.
  auto t = parseIso8601(*text);
  if (!t) return std::nullopt;
  return *t;
}

}  // namespace vorlis::aws::s3::wire
