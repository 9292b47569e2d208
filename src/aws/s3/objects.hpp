#pragma once
// The shapes of the S3 object operations the product calls, named as in AWS's S3 model, with only
// the members the product uses. Strings left empty are not sent (and read back empty when the
// service leaves the header out). User metadata keys are the part after "x-amz-meta-", lower-case.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "aws/http.hpp"
#include "core/time.hpp"

namespace vorlis::aws::s3 {

using Metadata = std::map<std::string, std::string, std::less<>>;

struct PutObjectInput {
  std::string Bucket{};
  std::string Key{};
  // Bytes in memory, or a region of a file whose length is known; a retry sends it again.
  http::Body Body{};
  std::string CacheControl{};
  std::string ContentType{};
  // Base64 of the 32 SHA-256 digest bytes; S3 verifies the body against it. A file body with this
  // checksum is also signed with its payload hash instead of UNSIGNED-PAYLOAD.
  std::string ChecksumSHA256{};
  std::string IfMatch{};
  std::string IfNoneMatch{};  // "*": create only
  s3::Metadata Metadata{};
  std::string ExpectedBucketOwner{};
};
struct PutObjectOutput {
  std::string ETag{};
  std::string VersionId{};
  std::string ChecksumSHA256{};
  std::string ChecksumType{};
};

struct GetObjectInput {
  std::string Bucket{};
  std::string Key{};
  std::string VersionId{};
  std::string IfMatch{};
  std::string IfNoneMatch{};
  std::string ChecksumMode{};  // "ENABLED"
  std::string ExpectedBucketOwner{};
};
struct GetObjectOutput {
  // The body when no consumer was given; empty otherwise.
  std::string Body{};
  std::optional<std::int64_t> ContentLength{};
  std::string ContentType{};
  std::string CacheControl{};
  std::string ETag{};
  std::string VersionId{};
  std::string ChecksumSHA256{};
  std::string ChecksumType{};
  std::optional<Time> LastModified{};
  bool DeleteMarker = false;
  s3::Metadata Metadata{};
};

struct HeadObjectInput {
  std::string Bucket{};
  std::string Key{};
  std::string VersionId{};
  std::string IfMatch{};
  std::string IfNoneMatch{};
  std::string ChecksumMode{};  // "ENABLED": the response carries the stored checksum
  std::string ExpectedBucketOwner{};
};
struct HeadObjectOutput {
  std::optional<std::int64_t> ContentLength{};
  std::string ContentType{};
  std::string CacheControl{};
  std::string ETag{};
  std::string VersionId{};
  std::string ChecksumSHA256{};
  std::string ChecksumType{};  // "FULL_OBJECT", "COMPOSITE" or empty
  std::optional<Time> LastModified{};
  bool DeleteMarker = false;
  s3::Metadata Metadata{};
};

struct CopyObjectInput {
  std::string Bucket{};
  std::string Key{};
  // The x-amz-copy-source value as sent; build it with `copySource`.
  std::string CopySource{};
  std::string ChecksumAlgorithm{};  // "SHA256"
  // Empty: COPY, so the content type, cache control and metadata carry over.
  std::string MetadataDirective{};
  std::string ExpectedBucketOwner{};
  std::string ExpectedSourceBucketOwner{};
};
struct CopyObjectOutput {
  std::string ETag{};
  std::string ChecksumSHA256{};
  std::string VersionId{};
  std::string CopySourceVersionId{};
};

// The CopySource of an object: bucket, "/" and key percent-encoded together as one segment (the
// "/" too), then "?versionId=" and the query-encoded version id when one is given.
std::string copySource(std::string_view bucket, std::string_view key, std::string_view versionId = {});

struct DeleteObjectInput {
  std::string Bucket{};
  std::string Key{};
  std::string VersionId{};  // empty: a delete marker in a versioned bucket; set: a permanent delete
  std::string IfMatch{};
  std::string ExpectedBucketOwner{};
};
struct DeleteObjectOutput {
  bool DeleteMarker = false;
  std::string VersionId{};
};

}  // namespace vorlis::aws::s3
