#pragma once
// The bucket ownership marker: the JSON record inside the site bucket, the four ownership tags on
// the bucket (ManagedBy, Domain, AccountId, OwnershipId), and the cross-check of both against the
// configured domain and the caller's account. The reads that fetch them are the site's
// (site/infra/ownership.hpp).

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "aws/s3/buckets.hpp"
#include "core/error.hpp"

namespace vorlis::site {

// The marker object, written compactly with its members in this order.
struct BucketOwnership {
  std::string ManagedBy;    // managed_by: the namespace slug of the bucket name
  std::string Domain;       // domain: the configured primary domain
  std::string AccountID;    // account_id: the caller's account
  std::string Bucket;       // bucket: the bucket name
  std::string OwnershipID;  // ownership_id: 32 lower-case hexadecimal characters

  friend bool operator==(const BucketOwnership&, const BucketOwnership&) = default;
};

// The most marker bytes read; a larger marker is not a valid marker.
inline constexpr std::size_t kMaxOwnershipMarkerBytes = 16384;

// The compact JSON of the marker, every member written.
Result<std::string> encodeBucketOwnership(const BucketOwnership& marker);
// One JSON object: members other than the five are ignored, missing members stay empty, and
// nothing but white space may follow the object.
Result<BucketOwnership> decodeBucketOwnership(std::string_view text);

// The bucket's tag set in its required order.
std::vector<aws::s3::Tag> bucketOwnershipTags(const BucketOwnership& marker);

// The tags by key (of duplicate keys the later wins).
using TagMap = std::map<std::string, std::string, std::less<>>;
TagMap tagMap(const std::vector<aws::s3::Tag>& tags);

// The cross-check of tags, marker, bucket, account and domain, all exact and case-sensitive; the
// error text is the reason a bucket is not the site's.
Status validateBucketOwnership(const TagMap& tags, std::string_view bucket, std::string_view accountID,
                               std::string_view domain, const BucketOwnership& marker);

// The refusal to adopt a bucket that is not provably the site's, naming the reason and the marker
// key an operator would install to migrate it.
Error unownedBucketError(std::string_view bucket, std::string_view reason);

}  // namespace vorlis::site
