/*
 * Proves that an S3 bucket belongs to a site by comparing two records kept on the bucket: its tags
 * and a JSON marker object. Reading and judging are separate steps: OwnershipReads::tasks fetches
 * both records side by side, and the Judge functions then decide without calling AWS. A passed
 * judgement yields the marker or a ProvenSite carrying its ownership id. SiteBucket::claim writes
 * the two records for a new bucket, prove checks them and remembers the id, and revalidate reads
 * them again to make sure that the id has not changed.
 */
#include "site/infra/ownership.hpp"

#include <cstdint>
#include <span>

#include "aws/errors.hpp"
#include "core/crypto.hpp"
#include "core/quote.hpp"
#include "core/worker_pool.hpp"
#include "naming/naming.hpp"
#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "site/infra/bucket.hpp"

namespace vorlis::site {

namespace {

// The random part of an ownership id: 16 bytes, written as 32 hexadecimal digits.
constexpr std::size_t kOwnershipIDBytes = 16;

}  // namespace

Result<TagMap> ReadOwnershipTags(const Context& ctx, aws::s3::Client& s3, const BucketName& bucket,
                                 const AccountID& accountID) {
  // ExpectedBucketOwner makes S3 refuse the request when the bucket belongs to another account, so
  // tags of a foreign bucket are not read as ours.
  auto tagging = s3.GetBucketTagging(ctx, {.Bucket = bucket.str(), .ExpectedBucketOwner = accountID.str()});
  if (!tagging) {
    // S3 reports a bucket without tags as an error. It is turned into the unowned-bucket error so
    // that it is not mistaken for a failed read.
    if (isAPIErrorCode(tagging.error(), "NoSuchTagSet")) {
      return fail(unownedBucketError(bucket.view(), "required ownership tags are absent"));
    }
    return fail("read S3 ownership tags for {}: {}", quote(bucket.view()), tagging.error());
  }
  return tagMap(tagging->TagSet);
}

// Returns the marker as raw text; JudgeBucketOwnership decodes it. A missing or oversized marker
// counts as an unowned bucket, while other failures are reported as read errors.
Result<std::string> ReadOwnershipMarker(const Context& ctx, aws::s3::Client& s3, const BucketName& bucket,
                                        const AccountID& accountID) {
  // The body is read within the marker bound: a larger body is not a marker (it fails as JSON
  // would after a bounded read), and nothing beyond the bound is downloaded.
  std::string body;
  aws::http::ReceiveOptions receive{.maxBodyBytes = kMaxOwnershipMarkerBytes,
                                    .consumer = [&body](std::span<const std::uint8_t> bytes) -> Status {
                                      // The body can arrive in several pieces, so each is appended
                                      // with its explicit size, which also keeps zero bytes
                                      // intact.
                                      body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                                      return {};
                                    }};
  auto object = s3.GetObject(ctx,
                             {.Bucket = bucket.str(),
                              .Key = naming::ownershipKeyFor(bucket.view()),
                              .ExpectedBucketOwner = accountID.str()},
                             receive);
  if (!object) {
    const Error& err = object.error();
    if (aws::httpStatus(err) == 404 || isAPIErrorCode(err, "NoSuchKey")) {
      return fail(unownedBucketError(bucket.view(), "required ownership marker is absent"));
    }
    if (is(err, aws::http::ErrBodyTooLarge)) {
      return fail(unownedBucketError(bucket.view(), "ownership marker is invalid JSON"));
    }
    const aws::http::TransportError* transport = aws::http::transportError(err);
    // This affects the wording only, telling a failure in the body from one in the request; both
    // paths fail.
    if (transport != nullptr && transport->bodyDelivered) {
      return fail("read S3 ownership marker body for {}: {}", quote(bucket.view()), err);
    }
    return fail("read S3 ownership marker for {}: {}", quote(bucket.view()), err);
  }
  return body;
}

// Needs both reads to have finished. The tags are looked at first, so when both reads failed the
// caller sees the tag error. The marker is then decoded and checked together with the tags against
// the bucket, account and domain.
Result<BucketOwnership> JudgeBucketOwnership(const OwnershipReads& reads, const BucketName& bucket,
                                             const AccountID& accountID, std::string_view domain) {
  if (!reads.tags) return fail(reads.tags.error());
  if (!reads.marker) return fail(reads.marker.error());
  auto marker = decodeBucketOwnership(*reads.marker);
  if (!marker) return fail(unownedBucketError(bucket.view(), "ownership marker is invalid JSON"));
  if (auto valid = validateBucketOwnership(*reads.tags, bucket.view(), accountID.view(), domain, *marker);
      !valid) {
    // The validator's message is placed inside the unowned-bucket error, so the caller learns
    // which bucket failed and why.
    return fail(unownedBucketError(bucket.view(), valid.error().message()));
  }
  return *marker;
}

// The tasks hold references to this object and to the arguments, so these must outlive the run,
// and the results may be judged only after both tasks are done. Each task writes a different
// member, which lets them run side by side without a lock.
OwnershipReads::Tasks OwnershipReads::tasks(const Context& ctx, aws::s3::Client& s3, const BucketName& bucket,
                                            const AccountID& accountID) {
  return {
      [this, &ctx, &s3, &bucket, &accountID] { tags = ReadOwnershipTags(ctx, s3, bucket, accountID); },
      [this, &ctx, &s3, &bucket, &accountID] { marker = ReadOwnershipMarker(ctx, s3, bucket, accountID); }};
}

Result<BucketOwnership> ReadBucketOwnership(const Context& ctx, aws::s3::Client& s3, const BucketName& bucket,
                                            const AccountID& accountID, std::string_view domain) {
  OwnershipReads reads;
  runSideBySide(reads.tasks(ctx, s3, bucket, accountID));
  return JudgeBucketOwnership(reads, bucket, accountID, domain);
}

// The ProvenSite is built after the judgement has passed, and its id comes from the marker just
// read, so holding one stands for a completed check.
Result<ProvenSite> JudgeSiteOwnership(const OwnershipReads& reads, const SiteTarget& site,
                                      std::string_view domain) {
  VORLIS_ASSIGN(const BucketOwnership marker,
                JudgeBucketOwnership(reads, site.bucket(), site.account(), domain));
  return ProvenSite(site, OwnershipID(marker.OwnershipID));
}

// Does the same two reads as ReadBucketOwnership, but returns the proof that other steps ask for
// instead of the marker.
Result<ProvenSite> ProveSiteOwnership(const Context& ctx, aws::s3::Client& s3, const SiteTarget& site,
                                      std::string_view domain) {
  OwnershipReads reads;
  runSideBySide(reads.tasks(ctx, s3, site.bucket(), site.account()));
  return JudgeSiteOwnership(reads, site, domain);
}

// Valid ownership is not enough here: the id must also be the one expected. A bucket deleted and
// claimed again for the same domain and account would pass the judgement but carry a new random
// id.
Status CheckBucketOwnershipID(const OwnershipReads& reads, const SiteTarget& site, std::string_view domain,
                              const OwnershipID& expected, std::string_view purpose) {
  auto marker = JudgeBucketOwnership(reads, site.bucket(), site.account(), domain);
  if (!marker) return fail("revalidate S3 bucket ownership before {}: {}", purpose, marker.error());
  // An empty expected id is refused outright, so a caller that has no id cannot pass by matching
  // an empty one.
  if (expected.empty() || expected.view() != marker->OwnershipID) {
    return fail("revalidate S3 bucket ownership before {}: ownership ID changed from {} to {}", purpose,
                quote(expected.view()), quote(marker->OwnershipID));
  }
  return {};
}

// --- SiteBucket ----------------------------------------------------------------------------------

Status SiteBucket::claim(const Context& ctx, const SiteTarget& site) {
  // A fresh random id for each claim is what lets revalidate tell this claim from a later one on a
  // bucket of the same name.
  auto id = crypto::randomHex(kOwnershipIDBytes);
  if (!id) return fail(wrap("generate S3 ownership ID", id.error()));
  // The tags and the object are both derived from this one value, so they agree when they are
  // judged together.
  const BucketOwnership marker{site.ns().ManagedByValue(), cfg_.Domain, site.account().str(),
                               site.bucket().str(), *id};

  // The tags are written before the marker. If a later step fails, the bucket is left tagged but
  // without its marker, and ownership checks go on reporting it as unowned.
  if (auto tagged = site_.s3().PutBucketTagging(ctx, {.Bucket = site.bucket().str(),
                                                      .TagSet = bucketOwnershipTags(marker),
                                                      .ExpectedBucketOwner = site.account().str()});
      !tagged) {
    return fail(wrap("tag newly created S3 bucket for ownership", tagged.error()));
  }
  auto body = encodeBucketOwnership(marker);
  if (!body) return fail(wrap("encode S3 ownership marker", body.error()));
  // ReadOwnershipMarker builds its key with naming::ownershipKeyFor, so this key must stay the
  // same as that one or a claimed bucket could not be proven. The no-store header asks caches not
  // to keep a copy of the marker.
  if (auto put = site_.s3().PutObject(ctx, {.Bucket = site.bucket().str(),
                                            .Key = site.ns().OwnershipKey(),
                                            .Body = aws::http::Body::bytes(std::move(*body)),
                                            .CacheControl = "no-store",
                                            .ContentType = "application/json",
                                            .ExpectedBucketOwner = site.account().str()});
      !put) {
    return fail(wrap("write S3 ownership marker", put.error()));
  }
  return {};
}

Result<ProvenSite> SiteBucket::prove(const Context& ctx, const SiteTarget& site) {
  return remember(ProveSiteOwnership(ctx, site_.s3(), site, cfg_.Domain));
}

// A failed proof is returned without being remembered. A good one is handed on only if
// rememberBucketOwnership accepts its id, so a refusal there also fails prove.
Result<ProvenSite> SiteBucket::remember(Result<ProvenSite> proof) {
  if (!proof) return fail(proof.error());
  VORLIS_TRY(site_.rememberBucketOwnership(proof->bucket().view(), proof->ownershipID().view()));
  return proof;
}

// Reads both records again and compares them with the id the caller passes in, so a change since
// the earlier proof is noticed. The purpose appears in the error to show which step was stopped.
Status SiteBucket::revalidate(const Context& ctx, const SiteTarget& site, const OwnershipID& expected,
                              std::string_view purpose) {
  OwnershipReads reads;
  runSideBySide(reads.tasks(ctx, site_.s3(), site.bucket(), site.account()));
  return CheckBucketOwnershipID(reads, site, cfg_.Domain, expected, purpose);
}

}  // namespace vorlis::site
