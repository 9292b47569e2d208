#pragma once
// The proof that a bucket belongs to the site: four tags on the bucket (ManagedBy, Domain,
// AccountId, OwnershipId) and a JSON marker object inside it that agree with each other, with the
// configured domain and with the caller's account. Both are written once, right after the bucket is
// created. The marker's random ownership id ties later records to one incarnation of the bucket:
// a deleted and recreated bucket gets a new id.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "aws/s3/client.hpp"
#include "core/context.hpp"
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

// The two reads the proof rests on (both with the account as expected bucket owner): the bucket's
// tags, and the marker's body read within kMaxOwnershipMarkerBytes. Each failure is already the error
// the proof reports for it. Neither read needs the other's answer.
Result<TagMap> ReadOwnershipTags(const Context& ctx, aws::s3::Client& s3, std::string_view bucket,
                                 std::string_view accountID);
Result<std::string> ReadOwnershipMarker(const Context& ctx, aws::s3::Client& s3, std::string_view bucket,
                                        std::string_view accountID);

// The answers of both reads, filled in by tasks that a caller sends side by side (runSideBySide),
// possibly beside reads of its own; the object must stay in place until they have run.
struct OwnershipReads {
  using Tasks = std::vector<std::function<void()>>;
  Tasks tasks(const Context& ctx, aws::s3::Client& s3, std::string_view bucket, std::string_view accountID);

  // Until a task has filled them in (a task that did not run leaves the proof failed).
  Result<TagMap> tags = fail("ownership tags were not read");
  Result<std::string> marker = fail("ownership marker was not read");
};

// The proof judged on both answers exactly as if the tags had been read before the marker: a failed
// tag read is reported first, then a failed marker read, then a marker that is not valid JSON, then
// a disagreement.
Result<BucketOwnership> JudgeBucketOwnership(const OwnershipReads& reads, std::string_view bucket,
                                             std::string_view accountID, std::string_view domain);

// Reads the tags and the marker side by side and judges them; a bucket that lacks or fails the
// proof yields the unowned refusal. Never changes anything.
Result<BucketOwnership> ReadBucketOwnership(const Context& ctx, aws::s3::Client& s3, std::string_view bucket,
                                            std::string_view accountID, std::string_view domain);

}  // namespace vorlis::site
