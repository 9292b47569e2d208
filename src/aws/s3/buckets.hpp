#pragma once
// The shapes of the S3 bucket operations the product calls, named as in AWS's S3 model, with only
// the members the product uses. Strings left empty are not sent; optional flags and members that
// the service may leave out are std::optional.

#include <optional>
#include <string>
#include <vector>

namespace vorlis::aws::s3 {

struct Tag {
  std::string Key{};
  std::string Value{};
};

struct HeadBucketInput {
  std::string Bucket{};
  std::string ExpectedBucketOwner{};
};
struct HeadBucketOutput {
  std::string BucketRegion{};  // x-amz-bucket-region
};

// The LocationConstraint follows the client's region: none at all for us-east-1, the region
// otherwise. CreateBucket takes no expected bucket owner.
struct CreateBucketInput {
  std::string Bucket{};
};
struct CreateBucketOutput {
  std::string Location{};
};

struct DeleteBucketInput {
  std::string Bucket{};
  std::string ExpectedBucketOwner{};
};

struct GetBucketTaggingInput {
  std::string Bucket{};
  std::string ExpectedBucketOwner{};
};
struct GetBucketTaggingOutput {
  std::vector<Tag> TagSet;  // in the order the service returned them
};

struct PutBucketTaggingInput {
  std::string Bucket{};
  std::vector<Tag> TagSet{};  // sent in this order
  std::string ExpectedBucketOwner{};
};

struct PublicAccessBlockConfiguration {
  std::optional<bool> BlockPublicAcls{};
  std::optional<bool> IgnorePublicAcls{};
  std::optional<bool> BlockPublicPolicy{};
  std::optional<bool> RestrictPublicBuckets{};
};

struct GetPublicAccessBlockInput {
  std::string Bucket{};
  std::string ExpectedBucketOwner{};
};
struct GetPublicAccessBlockOutput {
  s3::PublicAccessBlockConfiguration PublicAccessBlockConfiguration{};
};

struct PutPublicAccessBlockInput {
  std::string Bucket{};
  s3::PublicAccessBlockConfiguration PublicAccessBlockConfiguration{};
  std::string ExpectedBucketOwner{};
};

struct OwnershipControlsRule {
  std::string ObjectOwnership{};  // "BucketOwnerEnforced", "BucketOwnerPreferred", "ObjectWriter"
};
struct OwnershipControls {
  std::vector<OwnershipControlsRule> Rules{};
};

struct GetBucketOwnershipControlsInput {
  std::string Bucket{};
  std::string ExpectedBucketOwner{};
};
struct GetBucketOwnershipControlsOutput {
  s3::OwnershipControls OwnershipControls{};
};

struct PutBucketOwnershipControlsInput {
  std::string Bucket{};
  s3::OwnershipControls OwnershipControls{};
  std::string ExpectedBucketOwner{};
};

struct GetBucketVersioningInput {
  std::string Bucket{};
  std::string ExpectedBucketOwner{};
};
struct GetBucketVersioningOutput {
  std::string Status{};  // "Enabled", "Suspended", or empty when never configured
};

struct PutBucketVersioningInput {
  std::string Bucket{};
  std::string Status{};  // "Enabled" or "Suspended"
  std::string ExpectedBucketOwner{};
};

struct GetBucketPolicyInput {
  std::string Bucket{};
  std::string ExpectedBucketOwner{};
};
struct GetBucketPolicyOutput {
  std::string Policy{};  // the policy document exactly as stored
};

struct PutBucketPolicyInput {
  std::string Bucket{};
  std::string Policy{};
  std::string ExpectedBucketOwner{};
};

}  // namespace vorlis::aws::s3
