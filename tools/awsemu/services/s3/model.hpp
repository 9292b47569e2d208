#pragma once
// What S3 stores: buckets with their configuration, and per key the versions newest first (delete
// markers included).

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "awsemu/core/clock.hpp"

namespace awsemu::s3 {

struct ObjectVersion {
  std::string versionId;  // "null" for objects written while versioning was never enabled or suspended
  bool deleteMarker = false;
  std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
  std::string etag;  // quoted
  std::string contentType;
  std::string cacheControl;
  std::string contentEncoding;
  std::string contentDisposition;
  std::string contentLanguage;
  std::map<std::string, std::string> metadata;  // lower-case names without "x-amz-meta-"
  // Checksums by algorithm ("SHA256", "CRC32", …) in base64, and the checksum type: "FULL_OBJECT",
  // "COMPOSITE", or "" for a legacy composite value written as "<base64>-<parts>".
  std::map<std::string, std::string> checksums;
  std::string checksumType;
  Clock::TimePoint lastModified{};
  std::string ownerAccount;

  std::size_t size() const { return body->size(); }
};

struct ObjectEntry {
  std::vector<ObjectVersion> versions;  // newest first
  const ObjectVersion* current() const { return versions.empty() ? nullptr : &versions.front(); }
  // The current version unless it is a delete marker.
  const ObjectVersion* live() const {
    const ObjectVersion* v = current();
    return v != nullptr && !v->deleteMarker ? v : nullptr;
  }
};

struct PublicAccessBlock {
  std::optional<bool> blockPublicAcls, ignorePublicAcls, blockPublicPolicy, restrictPublicBuckets;
};

struct Bucket {
  std::string name;
  std::string ownerAccount;
  std::string region;
  Clock::TimePoint created{};
  std::string versioning;  // "", "Enabled", "Suspended"
  std::optional<std::vector<std::pair<std::string, std::string>>> tags;
  std::optional<std::string> policy;
  std::optional<PublicAccessBlock> publicAccessBlock;
  std::optional<std::string> objectOwnership;
  std::map<std::string, ObjectEntry> objects;  // by key, in byte order as S3 lists them
};

nlohmann::json saveBucket(const Bucket& bucket);
Bucket loadBucket(const nlohmann::json& j);

}  // namespace awsemu::s3
