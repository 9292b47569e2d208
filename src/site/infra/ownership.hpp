#pragma once
// The proof that a bucket belongs to the site: four tags on the bucket (ManagedBy, Domain,
// AccountId, OwnershipId) and a JSON marker object inside it that agree with each other, with the
// configured domain and with the caller's account. Both are written once, right after the bucket is
// created. The marker's random ownership id ties later records to one incarnation of the bucket:
// a deleted and recreated bucket gets a new id. The marker's record and the cross-check are in
// model/ownership_marker.hpp; here are the reads the proof rests on. The steps that prove a
// bucket are `SiteBucket`'s (bucket.hpp).

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "aws/s3/client.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "model/ids.hpp"
#include "model/ownership_marker.hpp"
#include "site/common/site_target.hpp"

namespace vorlis::site {

// The two reads the proof rests on (both with the account as expected bucket owner): the bucket's
// tags, and the marker's body read within kMaxOwnershipMarkerBytes. Each failure is already the error
// the proof reports for it. Neither read needs the other's answer.
Result<TagMap> ReadOwnershipTags(const Context& ctx, aws::s3::Client& s3, const BucketName& bucket,
                                 const AccountID& accountID);
Result<std::string> ReadOwnershipMarker(const Context& ctx, aws::s3::Client& s3, const BucketName& bucket,
                                        const AccountID& accountID);

// The answers of both reads, filled in by tasks that a caller sends side by side (runSideBySide),
// possibly beside reads of its own; the object, and the bucket and account given, must stay in place
// until they have run.
struct OwnershipReads {
  using Tasks = std::vector<std::function<void()>>;
  Tasks tasks(const Context& ctx, aws::s3::Client& s3, const BucketName& bucket, const AccountID& accountID);

  // Until a task has filled them in (a task that did not run leaves the proof failed).
  Result<TagMap> tags = fail("ownership tags were not read");
  Result<std::string> marker = fail("ownership marker was not read");
};

// The proof judged on both answers exactly as if the tags had been read before the marker: a failed
// tag read is reported first, then a failed marker read, then a marker that is not valid JSON, then
// a disagreement.
Result<BucketOwnership> JudgeBucketOwnership(const OwnershipReads& reads, const BucketName& bucket,
                                             const AccountID& accountID, std::string_view domain);
// The same judgement as the proved site: the only way to make a `ProvenSite`.
Result<ProvenSite> JudgeSiteOwnership(const OwnershipReads& reads, const SiteTarget& site,
                                      std::string_view domain);

// Revalidation on answers of ownership reads: the proof must pass and carry the ownership id
// `expected` that an earlier step saw; `purpose` names the step that is about to run.
Status CheckBucketOwnershipID(const OwnershipReads& reads, const SiteTarget& site, std::string_view domain,
                              const OwnershipID& expected, std::string_view purpose);

// Reads the tags and the marker side by side and judges them; a bucket that lacks or fails the
// proof yields the unowned refusal. Never changes anything.
Result<BucketOwnership> ReadBucketOwnership(const Context& ctx, aws::s3::Client& s3, const BucketName& bucket,
                                            const AccountID& accountID, std::string_view domain);
// The same as the proved site.
Result<ProvenSite> ProveSiteOwnership(const Context& ctx, aws::s3::Client& s3, const SiteTarget& site,
                                      std::string_view domain);

}  // namespace vorlis::site
