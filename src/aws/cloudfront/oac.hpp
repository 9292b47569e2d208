#pragma once
// The shapes of the CloudFront origin access control operations, named as in AWS's model.

#include <optional>
#include <string>
#include <vector>

namespace vorlis::aws::cloudfront {

struct OriginAccessControlConfig {
  std::string Name{};
  std::string Description{};
  std::string SigningProtocol{};                // "sigv4"
  std::string SigningBehavior{};                // "always", "never", "no-override"
  std::string OriginAccessControlOriginType{};  // "s3"
  bool operator==(const OriginAccessControlConfig&) const = default;
};

struct OriginAccessControl {
  std::string Id{};
  std::optional<cloudfront::OriginAccessControlConfig> OriginAccessControlConfig{};
};

struct OriginAccessControlSummary {
  std::string Id{};
  std::string Description{};
  std::string Name{};
  std::string SigningProtocol{};
  std::string SigningBehavior{};
  std::string OriginAccessControlOriginType{};
};

struct ListOriginAccessControlsInput {
  std::string Marker{};
  std::optional<int> MaxItems{};
};
// OriginAccessControlList, flattened.
struct ListOriginAccessControlsOutput {
  std::vector<OriginAccessControlSummary> Items{};
  bool IsTruncated = false;
  std::string NextMarker{};
};

struct GetOriginAccessControlInput {
  std::string Id{};
};
struct GetOriginAccessControlOutput {
  std::optional<cloudfront::OriginAccessControl> OriginAccessControl{};
  std::string ETag{};
};

struct CreateOriginAccessControlInput {
  cloudfront::OriginAccessControlConfig OriginAccessControlConfig{};
};
struct CreateOriginAccessControlOutput {
  std::optional<cloudfront::OriginAccessControl> OriginAccessControl{};
  std::string Location{};
  std::string ETag{};
};

struct DeleteOriginAccessControlInput {
  std::string Id{};
  std::string IfMatch{};
};

}  // namespace vorlis::aws::cloudfront
