/*
 * Encodes and decodes the bucket's ownership marker, converts it to tags, and checks marker and
 * tags against each other and against the expected site. Missing data is let through as empty text
 * when tags are looked up or a marker is decoded, and validateBucketOwnership is where it gets
 * refused.
 */
#include "model/ownership_marker.hpp"

#include "core/json_schema.hpp"
#include "core/quote.hpp"
#include "naming/naming.hpp"
#include "naming/site_names.hpp"

namespace vorlis::site {

namespace {

namespace tag {
constexpr std::string_view kManagedBy = "ManagedBy";
constexpr std::string_view kDomain = "Domain";
constexpr std::string_view kAccountID = "AccountId";
constexpr std::string_view kOwnershipID = "OwnershipId";
}  // namespace tag

// Built on the first call and shared by encoding and decoding. Unknown keys are ignored, so a
// marker with additional members can still be read.
const json::Schema<BucketOwnership>& markerSchema() {
  static const json::Schema<BucketOwnership> schema =
      json::Schema<BucketOwnership>(json::UnknownKeys::Ignore)
          .field("managed_by", &BucketOwnership::ManagedBy)
          .field("domain", &BucketOwnership::Domain)
          .field("account_id", &BucketOwnership::AccountID)
          .field("bucket", &BucketOwnership::Bucket)
          .field("ownership_id", &BucketOwnership::OwnershipID);
  return schema;
}

std::string tagValue(const TagMap& tags, std::string_view key) {
  auto it = tags.find(key);
  return it == tags.end() ? std::string() : it->second;
}

}  // namespace

Result<std::string> encodeBucketOwnership(const BucketOwnership& marker) {
  return json::encode(marker, markerSchema());
}

Result<BucketOwnership> decodeBucketOwnership(std::string_view text) {
  return json::decode(text, markerSchema(), {.maxBytes = kMaxOwnershipMarkerBytes});
}

// The bucket name has no tag of its own; validateBucketOwnership can compare it with the marker
// only.
std::vector<aws::s3::Tag> bucketOwnershipTags(const BucketOwnership& marker) {
  return {{std::string(tag::kManagedBy), marker.ManagedBy},
          {std::string(tag::kDomain), marker.Domain},
          {std::string(tag::kAccountID), marker.AccountID},
          {std::string(tag::kOwnershipID), marker.OwnershipID}};
}

TagMap tagMap(const std::vector<aws::s3::Tag>& tags) {
  TagMap map;
  for (const aws::s3::Tag& t : tags)
    map.insert_or_assign(t.Key, t.Value);
  return map;
}

Status validateBucketOwnership(const TagMap& tags, std::string_view bucket, std::string_view accountID,
                               std::string_view domain, const BucketOwnership& marker) {
  // Kept for the marker check below: the marker must repeat the very value found in the tag, not
  // merely another one that IsManagedByValue accepts.
  const std::string managedBy = tagValue(tags, tag::kManagedBy);
  if (!naming::IsManagedByValue(managedBy) || tagValue(tags, tag::kDomain) != domain ||
      tagValue(tags, tag::kAccountID) != accountID) {
    return fail("ownership tags do not match this site and AWS account");
  }
  // Looked up directly rather than through tagValue, so that an absent tag gets its own reason. A
  // tag that is present but empty fails below, where the marker's id must be non-empty and equal
  // to it.
  auto ownershipTag = tags.find(tag::kOwnershipID);
  if (ownershipTag == tags.end()) return fail("ownership ID tag is absent");
  if (marker.ManagedBy != managedBy || marker.Domain != domain || marker.AccountID != accountID ||
      marker.Bucket != bucket || marker.OwnershipID.empty() || marker.OwnershipID != ownershipTag->second) {
    return fail("ownership marker does not match the bucket tags and configured site");
  }
  return {};
}

Error unownedBucketError(std::string_view bucket, std::string_view reason) {
  return errorf(
      "refusing to adopt or mutate existing S3 bucket {}: {}; use a new bucket or explicitly migrate it by "
      "installing matching ownership tags and {}",
      quote(bucket), reason, naming::ownershipKeyFor(bucket));
}

}  // namespace vorlis::site
