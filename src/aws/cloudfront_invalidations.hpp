#pragma once
// The shapes of the CloudFront invalidation operations, named as in AWS's model.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vorlis::aws::cloudfront {

struct InvalidationBatch {
  std::vector<std::string> Paths{};  // Paths.Items; Quantity is their count
  std::string CallerReference{};
};

struct Invalidation {
  std::string Id{};
  std::string Status{};  // "InProgress", "Completed"
  std::optional<std::chrono::system_clock::time_point> CreateTime{};
  cloudfront::InvalidationBatch InvalidationBatch{};
};

struct InvalidationSummary {
  std::string Id{};
  std::optional<std::chrono::system_clock::time_point> CreateTime{};
  std::string Status{};
};

struct CreateInvalidationInput {
  std::string DistributionId{};
  cloudfront::InvalidationBatch InvalidationBatch{};
};
struct CreateInvalidationOutput {
  std::optional<cloudfront::Invalidation> Invalidation{};
  std::string Location{};
};

struct GetInvalidationInput {
  std::string DistributionId{};
  std::string Id{};
};
struct GetInvalidationOutput {
  std::optional<cloudfront::Invalidation> Invalidation{};
};

struct ListInvalidationsInput {
  std::string DistributionId{};
  std::string Marker{};
  // nullopt leaves MaxItems out of the query.
  std::optional<int> MaxItems{};
};
// InvalidationList, flattened.
struct ListInvalidationsOutput {
  std::vector<InvalidationSummary> Items{};
  bool IsTruncated = false;
  // Meaningful for fetching another page only while IsTruncated is true.
  std::string NextMarker{};
};

}  // namespace vorlis::aws::cloudfront
