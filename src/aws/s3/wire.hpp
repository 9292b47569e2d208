#pragma once
// Pieces shared by the S3 operations: the request of a bucket or an object, the headers every
// request may carry, and the reading of response headers and XML bodies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "aws/client.hpp"
#include "aws/protocol/xml.hpp"
#include "aws/s3/objects.hpp"
#include "core/error.hpp"
#include "core/time.hpp"

namespace vorlis::aws::s3::wire {

// A request on the bucket itself ("/<bucket>?<subresource>"); `subresource` may be empty.
OperationRequest bucketRequest(std::string operation, std::string method, std::string_view bucket,
                               std::string_view subresource, std::string_view expectedBucketOwner);
// A request on an object ("/<bucket>/<key>"), with the model's "x-id" query parameter when the
// operation has one.
OperationRequest objectRequest(std::string operation, std::string method, std::string_view bucket,
                               std::string_view key, std::string_view expectedBucketOwner, bool withId);

// Sets the header when the value is non-empty.
void setIfPresent(http::Headers& headers, std::string_view name, std::string_view value);
// An XML (or other in-memory) body with its Content-Length, so that the length is signed as the
// official SDKs sign it.
void setBody(OperationRequest& request, std::string body, std::string_view contentType = {});
// S3 requires an integrity header on some configuration writes: the body's SHA-256 as
// x-amz-checksum-sha256, announced by x-amz-sdk-checksum-algorithm.
void setSha256Checksum(OperationRequest& request);

// The first value of a response header, empty when absent.
std::string header(const http::Headers& headers, std::string_view name);
std::optional<std::int64_t> int64Header(const http::Headers& headers, std::string_view name);
std::optional<Time> httpDateHeader(const http::Headers& headers, std::string_view name);
// The x-amz-meta-* headers, keyed by the lower-cased rest of the name.
Metadata metadata(const http::Headers& headers);

// Parses the XML body of an answer to `operation`. As the official SDKs read S3's answers, the root
// element's name is not checked (S3 names it after the payload, e.g. VersioningConfiguration; other
// S3 implementations may answer "<Operation>Response"): callers read the members they know from it.
Result<xml::Document> parseBody(std::string_view operation, std::string_view body);
bool xmlBool(std::string_view text);
std::int64_t xmlInt(std::string_view text);
std::optional<Time> xmlTime(const pugi::xml_node& node, std::string_view name);

}  // namespace vorlis::aws::s3::wire
