#pragma once
// The shapes of the S3 listings the product calls, named as in AWS's S3 model, with only the
// members the product uses. Each call returns one page; `ListObjectsV2Pages` and
// `ListObjectVersionsPages` (aws/s3/client.hpp) follow the markers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/time.hpp"

namespace vorlis::aws::s3 {

struct Object {
  std::string Key{};
  std::int64_t Size = 0;
  std::string ETag{};
  std::optional<Time> LastModified{};
};

struct CommonPrefix {
  std::string Prefix{};
};

struct ListObjectsV2Input {
  std::string Bucket{};
  std::string Prefix{};
  std::string Delimiter{};
  std::string ContinuationToken{};
  std::optional<int> MaxKeys{};
  std::string ExpectedBucketOwner{};
};
struct ListObjectsV2Output {
  std::vector<Object> Contents{};
  std::vector<CommonPrefix> CommonPrefixes{};
  bool IsTruncated = false;
  std::string NextContinuationToken{};
  int KeyCount = 0;
};

struct ObjectVersion {
  std::string Key{};
  std::string VersionId{};
  bool IsLatest = false;
  std::int64_t Size = 0;
  std::string ETag{};
  std::optional<Time> LastModified{};
};

struct DeleteMarkerEntry {
  std::string Key{};
  std::string VersionId{};
  bool IsLatest = false;
  std::optional<Time> LastModified{};
};

struct ListObjectVersionsInput {
  std::string Bucket{};
  std::string Prefix{};
  std::string Delimiter{};
  std::string KeyMarker{};
  std::string VersionIdMarker{};
  std::optional<int> MaxKeys{};
  std::string ExpectedBucketOwner{};
};
struct ListObjectVersionsOutput {
  std::vector<ObjectVersion> Versions{};
  std::vector<DeleteMarkerEntry> DeleteMarkers{};
  std::vector<CommonPrefix> CommonPrefixes{};
  bool IsTruncated = false;
  std::string NextKeyMarker{};
  std::string NextVersionIdMarker{};
};

}  // namespace vorlis::aws::s3
