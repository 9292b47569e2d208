/*
 * Holds the plain data passed in and out of the invalidation calls: a batch of paths goes in, and
 * a full invalidation or a list of shorter summaries comes out.
 */
#pragma once
// The shapes of the CloudFront invalidation operations, named as in AWS's model.

#include <optional>
#include <string>
#include <vector>

#include "core/time.hpp"

namespace vorlis::aws::cloudfront {

struct InvalidationBatch {
  std::vector<std::string> Paths{};  // Paths.Items; Quantity is their count
  // Chosen by the caller to make creation repeatable: a new value is needed to invalidate the same
  // paths again.
  std::string CallerReference{};
};

struct Invalidation {
  std::string Id{};
  std::string Status{};  // "InProgress", "Completed"
  std::optional<Time> CreateTime{};
  cloudfront::InvalidationBatch InvalidationBatch{};
};

// Carries no batch, so finding the paths takes a GetInvalidation with this Id.
struct InvalidationSummary {
  std::string Id{};
  std::optional<Time> CreateTime{};
  std::string Status{};
};

struct CreateInvalidationInput {
  std::string DistributionId{};
  cloudfront::InvalidationBatch InvalidationBatch{};
};
struct CreateInvalidationOutput {
  // Unset when the answer had no body, even though the call succeeded.
  std::optional<cloudfront::Invalidation> Invalidation{};
  std::string Location{};
};

struct GetInvalidationInput {
  std::string DistributionId{};
  // The invalidation's own Id, which is looked up under DistributionId.
  std::string Id{};
};
struct GetInvalidationOutput {
  std::optional<cloudfront::Invalidation> Invalidation{};
};

struct ListInvalidationsInput {
  std::string DistributionId{};
  // Empty for the first page, then the NextMarker of the page before.
  std::string Marker{};
  std::optional<int> MaxItems{};
};
// InvalidationList, flattened.
struct ListInvalidationsOutput {
  std::vector<InvalidationSummary> Items{};
  bool IsTruncated = false;
  std::string NextMarker{};
};

}  // namespace vorlis::aws::cloudfront
