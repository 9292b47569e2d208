#pragma once
// Read access to S3 objects for other parts of the emulator (the CDN edge reads the origin bucket
// as the CloudFront service principal, so the bucket policy decides what it may serve).

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "awsemu/core/policy.hpp"

namespace awsemu {

struct ObjectRead {
  int status = 200;  // 200, 403 (the policy denies it), 404 (no bucket, no key, or a delete marker)
  std::string body;
  std::string contentType;
  std::string cacheControl;
  std::string etag;          // quoted
  std::string lastModified;  // HTTP date
  std::map<std::string, std::string> metadata;
};

class ObjectReader {
 public:
  virtual ~ObjectReader() = default;
  // The current version of bucket/key as `request.caller` may read it; request.action and
  // request.resource are filled in by the reader.
  virtual ObjectRead readObject(std::string_view bucket, std::string_view key,
                                AccessRequest request) const = 0;
  // The account that owns a bucket, or nullopt when it does not exist.
  virtual std::optional<std::string> bucketOwner(std::string_view bucket) const = 0;
};

}  // namespace awsemu
