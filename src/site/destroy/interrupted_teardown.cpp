// A bucket deletion that stopped after the ownership marker was deleted (the process was killed between
// the marker and the bucket): the bucket can no longer prove its ownership through the marker, and no
// lease can be taken on it. What still proves it the site's is the state only that deletion leaves: the
// site's ownership tags on a bucket of the site's name in the caller's account, holding nothing but
// versions of the marker and lock keys. Such a bucket is finished off; anything else stays refused.

#include <optional>
#include <vector>

#include "aws/errors.hpp"
#include "core/quote.hpp"
#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "site/destroy/bucket_teardown.hpp"
#include "site/infra/cloudfront_ownership.hpp"
#include "site/infra/ownership.hpp"

namespace vorlis::site {

namespace {

// The bucket tag that carries the ownership id of the bucket's incarnation.
constexpr std::string_view kOwnershipIDTag = "OwnershipId";

bool isAbsent(const Error& err) {
  return aws::httpStatus(err) == 404 || isAPIErrorCode(err, "NoSuchKey");
}

// The versions left in a bucket in that state; nullopt when the bucket is not in it.
Result<std::optional<std::vector<bucketVersionRef>>> leftoverControlVersions(const Context& ctx,
                                                                             SiteContext& context,
                                                                             const SiteTarget& site) {
  using Leftovers = std::optional<std::vector<bucketVersionRef>>;
  const std::string& bucket = site.bucket().str();
  const std::string& owner = site.account().str();
  auto marker = context.s3().HeadObject(
      ctx, {.Bucket = bucket, .Key = site.ns().OwnershipKey(), .ExpectedBucketOwner = owner});
  if (marker) return Leftovers();
  if (!isAbsent(marker.error())) return fail(wrap("inspect S3 ownership marker", marker.error()));

  auto tagging = context.s3().GetBucketTagging(ctx, {.Bucket = bucket, .ExpectedBucketOwner = owner});
  if (!tagging) {
    if (isAPIErrorCode(tagging.error(), "NoSuchTagSet")) return Leftovers();
    return fail(wrap("read S3 ownership tags", tagging.error()));
  }
  const TagMap tags = tagMap(tagging->TagSet);
  auto tagValue = [&tags](std::string_view key) {
    auto it = tags.find(key);
    return it == tags.end() ? std::string() : it->second;
  };
  const BucketOwnership claimed{tagValue(kTagManagedBy), context.config().Domain, owner, bucket,
                                tagValue(kOwnershipIDTag)};
  if (!validateBucketOwnership(tags, bucket, owner, context.config().Domain, claimed)) return Leftovers();

  std::vector<bucketVersionRef> refs;
  aws::s3::ListObjectVersionsInput input{.Bucket = bucket, .ExpectedBucketOwner = owner};
  for (bool more = true; more;) {
    auto page = context.s3().ListObjectVersions(ctx, input);
    if (!page) return fail(wrap("list S3 versions left by an interrupted bucket deletion", page.error()));
    for (bucketVersionRef& ref : versionRefs(*page)) {
      if (!isDestroyControlKey(ref.key, site)) return Leftovers();
      refs.push_back(std::move(ref));
    }
    more = page->IsTruncated;
    input.KeyMarker = page->NextKeyMarker;
    input.VersionIdMarker = page->NextVersionIdMarker;
  }
  return Leftovers(std::move(refs));
}

}  // namespace

Result<bool> BucketTeardown::awaitsFinalDeletion(const Context& ctx, const SiteTarget& site) {
  VORLIS_ASSIGN(const std::optional<std::vector<bucketVersionRef>> leftovers,
                leftoverControlVersions(ctx, site_, site));
  return leftovers.has_value();
}

Status BucketTeardown::finishInterrupted(const Context& ctx, const SiteTarget& site) {
  VORLIS_ASSIGN(const std::optional<std::vector<bucketVersionRef>> leftovers,
                leftoverControlVersions(ctx, site_, site));
  if (!leftovers) {
    return fail("S3 bucket {} changed after destroy preflight; rerun destroy", quote(site.bucket().view()));
  }
  if (auto removed = deleteVersionRefs(ctx, site, *leftovers); !removed) {
    return fail(
        wrap("delete S3 control-object versions left by an interrupted bucket deletion", removed.error()));
  }
  if (auto gone = site_.s3().DeleteBucket(
          ctx, {.Bucket = site.bucket().str(), .ExpectedBucketOwner = site.account().str()});
      !gone) {
    return fail(wrap("delete S3 bucket", gone.error()));
  }
  return {};
}

}  // namespace vorlis::site
