// Deleting the site bucket: every ordinary version and delete marker first, one fenced request each;
// then, with the heartbeat stopped so that nothing writes the lock again, the versions of the ownership
// marker and of the lock; then the bucket. Until the marker goes, a run that stops leaves a bucket that
// still proves its ownership; a final step that fails writes the marker back.

#include <algorithm>
#include <chrono>

#include "aws/errors.hpp"
#include "aws/http.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "site/destroy/destroyer.hpp"
#include "site/infra/ownership.hpp"
#include "site/releases/lease.hpp"

namespace vorlis::site {

namespace {

// The final deletions run to completion under a token of their own; the marker restoration too.
constexpr std::chrono::minutes kFinalDeletionTimeout{10};
constexpr std::chrono::seconds kMarkerRestorationTimeout{30};

}  // namespace

Status Destroyer::emptyAndDeleteBucket(const Context& ctx, std::string_view bucket, std::string_view account,
                                       std::string_view ownershipID, HeldReleaseMutationLease* lease) {
  if (lease == nullptr || lease->site().bucket().view() != bucket ||
      lease->site().account().view() != account || ownershipID.empty() ||
      lease->site().ownershipID().view() != ownershipID) {
    return fail("delete S3 bucket: exact release mutation lease is required");
  }
  auto head = site_.s3().HeadBucket(
      ctx, {.Bucket = std::string(bucket), .ExpectedBucketOwner = std::string(account)});
  if (!head) {
    if (aws::httpStatus(head.error()) == 404) return {};
    return fail(head.error());
  }
  auto marker = ReadBucketOwnership(ctx, site_.s3(), bucket, account, cfg_.Domain);
  if (!marker) return fail(wrap("revalidate S3 bucket ownership before deletion", marker.error()));
  if (marker->OwnershipID != ownershipID) {
    return fail("revalidate S3 bucket ownership before deletion: ownership ID changed from {} to {}",
                quote(ownershipID), quote(marker->OwnershipID));
  }

  VORLIS_TRY(drainOrdinaryBucketVersions(ctx, bucket, account, lease));
  VORLIS_TRY(lease->assertOwned(ctx));
  lease->requestHeartbeatStop();
  if (auto stopped = lease->waitForHeartbeat(ctx); !stopped) {
    return fail(
        wrap("stop release mutation lease heartbeat before control-object deletion", stopped.error()));
  }
  VORLIS_ASSIGN(const finalControlVersions control,
                collectFinalControlVersions(ctx, bucket, account, *lease));
  VORLIS_TRY(lease->assertOwned(ctx));

  const Context finalToken = Context::background().withTimeout(kFinalDeletionTimeout);
  const Status deleted = [&]() -> Status {
    if (auto removed = deleteBucketVersionRefs(finalToken, bucket, account, control.marker); !removed) {
      return fail(wrap("delete S3 ownership marker versions", removed.error()));
    }
    VORLIS_TRY(assertDestroyLeaseCurrent(finalToken, *lease));
    if (auto removed = deleteBucketVersionRefs(finalToken, bucket, account, control.lock); !removed) {
      return fail(wrap("delete S3 release-lock versions", removed.error()));
    }
    if (auto gone = site_.s3().DeleteBucket(
            finalToken, {.Bucket = std::string(bucket), .ExpectedBucketOwner = std::string(account)});
        !gone) {
      return fail(wrap("delete S3 bucket", gone.error()));
    }
    return {};
  }();
  if (deleted) return {};

  auto restored = restoreBucketOwnershipMarkerAfterDestroyFailure(
      Context::background().withTimeout(kMarkerRestorationTimeout), bucket, account, *marker);
  if (!restored) {
    return fail(join(deleted.error(),
                     wrap("restore S3 ownership marker after incomplete bucket deletion", restored.error())));
  }
  if (*restored) return {};  // the bucket is gone after all
  return deleted;
}

Status Destroyer::drainOrdinaryBucketVersions(const Context& ctx, std::string_view bucket,
                                              std::string_view account, LeaseFence* lease) {
  const std::string name = text::trimmed(bucket);
  for (bool deletedAny = true; deletedAny;) {
    deletedAny = false;
    aws::s3::ListObjectVersionsInput input{.Bucket = name, .ExpectedBucketOwner = std::string(account)};
    for (bool more = true; more;) {
      VORLIS_TRY(assertLeaseOwned(ctx, lease));
      auto page = site_.s3().ListObjectVersions(ctx, input);
      if (!page) return fail(wrap("list ordinary S3 versions for deletion", page.error()));
      VORLIS_TRY(assertLeaseOwned(ctx, lease));
      for (const bucketVersionRef& ref : versionRefs(*page)) {
        if (isDestroyControlKey(ref.key, bucket)) continue;
        if (auto owned = assertLeaseOwned(ctx, lease); !owned) {
          return fail("revalidate S3 lifecycle immediately before deleting object version {}: {}",
                      quote(ref.key), owned.error());
        }
        if (auto removed = deleteBucketVersionRefs(ctx, bucket, account, std::span(&ref, 1)); !removed) {
          return fail(wrap("delete ordinary S3 object version", removed.error()));
        }
        deletedAny = true;
      }
      VORLIS_TRY(assertLeaseOwned(ctx, lease));
      more = page->IsTruncated;
      input.KeyMarker = page->NextKeyMarker;
      input.VersionIdMarker = page->NextVersionIdMarker;
    }
  }
  return {};
}

Result<finalControlVersions> Destroyer::collectFinalControlVersions(const Context& ctx,
                                                                    std::string_view bucket,
                                                                    std::string_view account,
                                                                    HeldReleaseMutationLease& lease) {
  finalControlVersions control;
  const std::string markerKey = naming::ownershipKeyFor(bucket);
  const std::string lockKey = naming::mutationLockKeyFor(bucket);
  aws::s3::ListObjectVersionsInput input{.Bucket = std::string(bucket),
                                         .ExpectedBucketOwner = std::string(account)};
  for (bool more = true; more;) {
    VORLIS_TRY(lease.assertOwned(ctx));
    auto page = site_.s3().ListObjectVersions(ctx, input);
    if (!page) return fail(wrap("list final S3 control-object versions", page.error()));
    for (bucketVersionRef& ref : versionRefs(*page)) {
      if (ref.key == markerKey) {
        control.marker.push_back(std::move(ref));
      } else if (ref.key == lockKey) {
        control.lock.push_back(std::move(ref));
      } else {
        return fail("ordinary S3 object {} appeared after the final drain; retry destroy", quote(ref.key));
      }
    }
    more = page->IsTruncated;
    input.KeyMarker = page->NextKeyMarker;
    input.VersionIdMarker = page->NextVersionIdMarker;
  }
  if (control.marker.empty()) return fail("final S3 ownership marker inventory is empty");
  const std::string held = lease.versionID();
  if (std::none_of(control.lock.begin(), control.lock.end(),
                   [&](const bucketVersionRef& ref) { return ref.versionID == held; })) {
    return fail("final S3 release-lock inventory does not contain the held lease version");
  }
  return control;
}

Status Destroyer::deleteBucketVersionRefs(const Context& ctx, std::string_view bucket,
                                          std::string_view account, std::span<const bucketVersionRef> refs) {
  for (const bucketVersionRef& ref : refs) {
    if (ref.key.empty() || ref.versionID.empty()) {
      return fail("refusing to delete an incomplete S3 object-version reference");
    }
    if (auto removed = site_.s3().DeleteObject(ctx, {.Bucket = std::string(bucket),
                                                     .Key = ref.key,
                                                     .VersionId = ref.versionID,
                                                     .ExpectedBucketOwner = std::string(account)});
        !removed) {
      return fail(removed.error());
    }
  }
  return {};
}

Status Destroyer::assertDestroyLeaseCurrent(const Context& ctx, const HeldReleaseMutationLease& lease) {
  // The heartbeat has ended, so nothing renews the lock concurrently; the expiry is not checked.
  if (std::optional<Error> lost = lease.lost()) return fail(*lost);
  const std::string versionID = lease.versionID();
  const std::string etag = lease.etag();
  if (versionID.empty() || etag.empty()) return fail("final S3 release-lock fencing token is incomplete");
  auto head = site_.s3().HeadObject(ctx, {.Bucket = lease.site().bucket().str(),
                                          .Key = lease.site().ns().MutationLockKey(),
                                          .ExpectedBucketOwner = lease.site().account().str()});
  if (!head) return fail(wrap("verify final S3 release lock", head.error()));
  if (head->VersionId != versionID || head->ETag != etag) {
    return fail(
        "verify final S3 release lock: current version {} and ETag {} do not match held version {} and ETag "
        "{}",
        quote(head->VersionId), quote(head->ETag), quote(versionID), quote(etag));
  }
  return {};
}

Result<bool> Destroyer::restoreBucketOwnershipMarkerAfterDestroyFailure(const Context& ctx,
                                                                        std::string_view bucket,
                                                                        std::string_view account,
                                                                        const BucketOwnership& marker) {
  const std::string owner(account);
  auto head = site_.s3().HeadBucket(ctx, {.Bucket = std::string(bucket), .ExpectedBucketOwner = owner});
  if (!head) {
    if (aws::httpStatus(head.error()) == 404 || isAPIErrorCode(head.error(), "NoSuchBucket")) return true;
    return fail(wrap("confirm whether S3 bucket still exists", head.error()));
  }
  auto tagging =
      site_.s3().GetBucketTagging(ctx, {.Bucket = std::string(bucket), .ExpectedBucketOwner = owner});
  if (!tagging) return fail(wrap("revalidate S3 ownership tags", tagging.error()));
  if (auto valid = validateBucketOwnership(tagMap(tagging->TagSet), bucket, account, cfg_.Domain, marker);
      !valid) {
    return fail(wrap("refusing ownership-marker restoration", valid.error()));
  }
  auto body = encodeBucketOwnership(marker);
  if (!body) return fail(wrap("encode exact S3 ownership marker", body.error()));
  if (auto put = site_.s3().PutObject(ctx, {.Bucket = std::string(bucket),
                                            .Key = naming::ownershipKeyFor(bucket),
                                            .Body = aws::http::Body::bytes(std::move(*body)),
                                            .CacheControl = "no-store",
                                            .ContentType = "application/json",
                                            .ExpectedBucketOwner = owner});
      !put) {
    return fail(wrap("write exact S3 ownership marker", put.error()));
  }
  auto reread = ReadBucketOwnership(ctx, site_.s3(), bucket, account, cfg_.Domain);
  if (!reread) return fail(wrap("verify restored S3 ownership marker", reread.error()));
  if (*reread != marker) return fail("restored S3 ownership marker does not match the pre-delete claim");
  return false;
}

}  // namespace vorlis::site
