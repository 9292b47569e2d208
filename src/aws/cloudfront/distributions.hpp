#pragma once
// The shapes of the CloudFront distribution and tagging operations, named as in AWS's model, with
// the members the product uses. Strings left empty are not sent. ETags are opaque, unquoted
// strings, passed back unchanged as If-Match.

#include <optional>
#include <string>
#include <vector>

#include "aws/cloudfront/distribution_config.hpp"
#include "aws/cloudfront/tags.hpp"
#include "core/time.hpp"

namespace vorlis::aws::cloudfront {

// A cache behaviour as a distribution summary shows it.
struct CacheBehaviorSummary {
  std::string PathPattern{};  // empty for the default cache behaviour
  std::string TargetOriginId{};
  std::vector<FunctionAssociation> FunctionAssociations{};
};

struct DistributionSummary {
  std::string Id{};
  std::string ARN{};
  std::string ETag{};
  std::string Status{};  // "Deployed", "InProgress"
  std::string DomainName{};
  std::vector<std::string> Aliases{};
  std::string Comment{};
  bool Enabled = false;
  CacheBehaviorSummary DefaultCacheBehavior{};
  std::vector<CacheBehaviorSummary> CacheBehaviors{};
};

struct Distribution {
  std::string Id{};
  std::string ARN{};
  std::string Status{};
  std::optional<Time> LastModifiedTime{};
  int InProgressInvalidationBatches = 0;
  std::string DomainName{};
  std::optional<cloudfront::DistributionConfig> DistributionConfig{};
};

struct ListDistributionsInput {
  std::string Marker{};
  std::optional<int> MaxItems{};
};
// DistributionList, flattened.
struct ListDistributionsOutput {
  std::vector<DistributionSummary> Items{};
  bool IsTruncated = false;
  std::string NextMarker{};
};

struct GetDistributionInput {
  std::string Id{};
};
struct GetDistributionOutput {
  // Absent when the service answered without a body.
  std::optional<cloudfront::Distribution> Distribution{};
  std::string ETag{};
};

struct GetDistributionConfigInput {
  std::string Id{};
};
struct GetDistributionConfigOutput {
  std::optional<cloudfront::DistributionConfig> DistributionConfig{};
  std::string ETag{};
};

// DistributionConfigWithTags, flattened.
struct CreateDistributionWithTagsInput {
  cloudfront::DistributionConfig DistributionConfig{};
  cloudfront::Tags Tags{};
};
struct CreateDistributionWithTagsOutput {
  std::optional<cloudfront::Distribution> Distribution{};
  std::string Location{};
  std::string ETag{};
};

struct UpdateDistributionInput {
  std::string Id{};
  std::string IfMatch{};
  cloudfront::DistributionConfig DistributionConfig{};
};
struct UpdateDistributionOutput {
  std::optional<cloudfront::Distribution> Distribution{};
  std::string ETag{};
};

struct DeleteDistributionInput {
  std::string Id{};
  std::string IfMatch{};
};

struct ListTagsForResourceInput {
  std::string Resource{};  // the ARN
};
struct ListTagsForResourceOutput {
  cloudfront::Tags Tags{};
};

struct TagResourceInput {
  std::string Resource{};
  cloudfront::Tags Tags{};
};

struct UntagResourceInput {
  std::string Resource{};
  cloudfront::TagKeys TagKeys{};
};

}  // namespace vorlis::aws::cloudfront
