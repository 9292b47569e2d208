// Deleting the site bucket: every ordinary version and delete marker first, one fenced request each;
// then, with the heartbeat stopped so that nothing writes the lock again, the versions of the ownership
// marker and of the lock; then the bucket. Until the marker goes, a run that stops leaves a bucket that
// still proves its ownership; a final step that fails writes the marker back.

#include "site/destroy/bucket_teardown.hpp"

#include <algorithm>
#include <chrono>

#include "aws/errors.hpp"
#include "aws/http.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "site/infra/ownership.hpp"
#include "site/releases/lease.hpp"

namespace vorlis::site {

namespace {

// The final deletions run to completion under a token of their own; the marker restoration too.
constexpr std::chrono::minutes kFinalDeletionTimeout{10};
// Counted from the moment the restoration starts, so it has its full thirty seconds even when the
// final deletions used up their ten minutes.
constexpr std::chrono::seconds kMarkerRestorationTimeout{30};

}  // namespace

// Errors up to the second ownership check after the heartbeat stop return directly, because no
// marker version has been deleted by then. Later errors go through the restoration, which also
// decides whether the run failed at all.
Status BucketTeardown::emptyAndDelete(HeldMutation& held) {
  Mutation& mutation = held.mutation();
  HeldReleaseMutationLease& lease = held.lease();
  const Context& ctx = mutation.context();
  const ProvenSite& site = mutation.site();
  const std::string& bucket = site.bucket().str();
  auto head = site_.s3().HeadBucket(ctx, {.Bucket = bucket, .ExpectedBucketOwner = site.account().str()});
  if (!head) {
    // A bucket that is already gone counts as success, so a destroy can be repeated after one that
    // got this far.
    if (aws::httpStatus(head.error()) == 404) return {};
    return fail(head.error());
  }
  // Read before the first deletion and kept in memory: once the marker's versions are gone, this
  // copy is what the restoration writes back.
  auto marker = ReadBucketOwnership(ctx, site_.s3(), site.bucket(), site.account(), cfg_.Domain);
  if (!marker) return fail(wrap("revalidate S3 bucket ownership before deletion", marker.error()));
  if (OwnershipID(marker->OwnershipID) != site.ownershipID()) {
    return fail("revalidate S3 bucket ownership before deletion: ownership ID changed from {} to {}",
                quote(site.ownershipID().view()), quote(marker->OwnershipID));
  }

  VORLIS_TRY(drainOrdinaryVersions(mutation));
  VORLIS_TRY(mutation.assertOwned());
  // The request alone does not end a renewal under way. Without the wait, a late renewal could add
  // a lock version after the inventory below; it would not be on the deletion list, and S3 refuses
  // to delete a bucket that still holds a version.
  lease.requestHeartbeatStop();
  if (auto stopped = lease.waitForHeartbeat(ctx); !stopped) {
    return fail(
        wrap("stop release mutation lease heartbeat before control-object deletion", stopped.error()));
  }
  VORLIS_ASSIGN(const finalControlVersions control, collectFinalControlVersions(held));
  VORLIS_TRY(mutation.assertOwned());

  // The lease's token may end during the final deletions; they run to completion under their own.
  const Context finalToken = Context::background().withTimeout(kFinalDeletionTimeout);
  // The lambda gathers every failure of the final steps into one status, so that each of them
  // reaches the restoration. The marker goes before the lock because the lock must still exist for
  // the lease check between the two.
  const Status deleted = [&]() -> Status {
    if (auto removed = deleteVersionRefs(finalToken, site, control.marker); !removed) {
      return fail(wrap("delete S3 ownership marker versions", removed.error()));
    }
    VORLIS_TRY(assertLeaseCurrent(finalToken, lease));
    if (auto removed = deleteVersionRefs(finalToken, site, control.lock); !removed) {
      return fail(wrap("delete S3 release-lock versions", removed.error()));
    }
    if (auto gone = site_.s3().DeleteBucket(finalToken,
                                            {.Bucket = bucket, .ExpectedBucketOwner = site.account().str()});
        !gone) {
      return fail(wrap("delete S3 bucket", gone.error()));
    }
    return {};
  }();
  if (deleted) return {};

  // A fresh background token, since the deletions may have failed precisely because theirs ran
  // out.
  auto restored =
      restoreOwnershipMarker(Context::background().withTimeout(kMarkerRestorationTimeout), site, *marker);
  if (!restored) {
    return fail(join(deleted.error(),
                     wrap("restore S3 ownership marker after incomplete bucket deletion", restored.error())));
  }
  // This happens, for example, when S3 carried out DeleteBucket but its answer was lost: the call
  // reports an error, the restoration finds no bucket, and the run succeeds.
  if (*restored) return {};  // the bucket is gone after all
  return deleted;
}

// Repeats whole listings until one pass deletes nothing, which catches versions written while an
// earlier pass ran. With three ordinary versions, the first pass deletes them and the second finds
// only control keys and ends the loop; a bucket without ordinary versions takes one pass.
Status BucketTeardown::drainOrdinaryVersions(Mutation& mutation) {
  const Context& ctx = mutation.context();
  const SiteTarget& site = mutation.site();
  const std::string name = text::trimmed(site.bucket().view());
  for (bool deletedAny = true; deletedAny;) {
    deletedAny = false;
    // Built anew for each pass, so the listing starts again from the first key and not from the
    // last page's markers.
    aws::s3::ListObjectVersionsInput input{.Bucket = name, .ExpectedBucketOwner = site.account().str()};
    for (bool more = true; more;) {
      VORLIS_TRY(mutation.assertOwned());
      auto page = site_.s3().ListObjectVersions(ctx, input);
      if (!page) return fail(wrap("list ordinary S3 versions for deletion", page.error()));
      VORLIS_TRY(mutation.assertOwned());
      for (const bucketVersionRef& ref : versionRefs(*page)) {
        // Skipped keys leave deletedAny unset; counting them would keep the loop running for as
        // long as the marker and the lock exist.
        if (isDestroyControlKey(ref.key, site)) continue;
        if (auto owned = mutation.assertOwned(); !owned) {
          return fail("revalidate S3 lifecycle immediately before deleting object version {}: {}",
                      quote(ref.key), owned.error());
        }
        // One version per call, so that the ownership check above comes before every single
        // deletion.
        if (auto removed = deleteVersionRefs(ctx, site, std::span(&ref, 1)); !removed) {
          return fail(wrap("delete ordinary S3 object version", removed.error()));
        }
        deletedAny = true;
      }
      VORLIS_TRY(mutation.assertOwned());
      more = page->IsTruncated;
      // Both markers are carried over because the versions of one key can be split across two
      // pages.
      input.KeyMarker = page->NextKeyMarker;
      input.VersionIdMarker = page->NextVersionIdMarker;
    }
  }
  return {};
}

// Only lists, deleting nothing, and fails unless the bucket holds just marker and lock versions,
// with at least one marker version and the held lock version among them.
Result<finalControlVersions> BucketTeardown::collectFinalControlVersions(HeldMutation& held) {
  Mutation& mutation = held.mutation();
  const SiteTarget& site = mutation.site();
  finalControlVersions control;
  const std::string markerKey = site.ns().OwnershipKey();
  const std::string lockKey = site.ns().MutationLockKey();
  aws::s3::ListObjectVersionsInput input{.Bucket = site.bucket().str(),
                                         .ExpectedBucketOwner = site.account().str()};
  for (bool more = true; more;) {
    VORLIS_TRY(mutation.assertOwned());
    auto page = site_.s3().ListObjectVersions(mutation.context(), input);
    if (!page) return fail(wrap("list final S3 control-object versions", page.error()));
    for (bucketVersionRef& ref : versionRefs(*page)) {
      if (ref.key == markerKey) {
        control.marker.push_back(std::move(ref));
      } else if (ref.key == lockKey) {
        control.lock.push_back(std::move(ref));
      } else {
        // Stopping here keeps the marker in place, so a later run can still prove ownership and
        // drain the new object.
        return fail("ordinary S3 object {} appeared after the final drain; retry destroy", quote(ref.key));
      }
    }
    more = page->IsTruncated;
    input.KeyMarker = page->NextKeyMarker;
    input.VersionIdMarker = page->NextVersionIdMarker;
  }
  if (control.marker.empty()) return fail("final S3 ownership marker inventory is empty");
  // Read after the heartbeat has ended, so it no longer changes while the list is searched.
  const std::string version = held.lease().versionID();
  if (std::none_of(control.lock.begin(), control.lock.end(),
                   [&](const bucketVersionRef& ref) { return ref.versionID == version; })) {
    return fail("final S3 release-lock inventory does not contain the held lease version");
  }
  return control;
}

// Stops at the first failure, leaving earlier references deleted; an empty span succeeds.
Status BucketTeardown::deleteVersionRefs(const Context& ctx, const SiteTarget& site,
                                         std::span<const bucketVersionRef> refs) {
  for (const bucketVersionRef& ref : refs) {
    // Without a version ID, S3 would add a delete marker in a versioned bucket instead of removing
    // the version.
    if (ref.key.empty() || ref.versionID.empty()) {
      return fail("refusing to delete an incomplete S3 object-version reference");
    }
    if (auto removed = site_.s3().DeleteObject(ctx, {.Bucket = site.bucket().str(),
                                                     .Key = ref.key,
                                                     .VersionId = ref.versionID,
                                                     .ExpectedBucketOwner = site.account().str()});
        !removed) {
      return fail(removed.error());
    }
  }
  return {};
}

Status BucketTeardown::assertLeaseCurrent(const Context& ctx, const HeldReleaseMutationLease& lease) {
  // The heartbeat has ended, so nothing renews the lock concurrently; the expiry is not checked.
  if (std::optional<Error> lost = lease.lost()) return fail(*lost);
  const std::string versionID = lease.versionID();
  const std::string etag = lease.etag();
  if (versionID.empty() || etag.empty()) return fail("final S3 release-lock fencing token is incomplete");
  // No version is named, so S3 answers with the current one. If the lease holds v7 and another
  // writer has stored v8, the head shows v8 and the comparison fails before any lock version is
  // deleted.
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

// Returns true when the bucket no longer exists, false when the marker is back and reads as
// before, and an error when neither could be established.
Result<bool> BucketTeardown::restoreOwnershipMarker(const Context& ctx, const SiteTarget& site,
                                                    const BucketOwnership& marker) {
  const std::string& bucket = site.bucket().str();
  const std::string& owner = site.account().str();
  auto head = site_.s3().HeadBucket(ctx, {.Bucket = bucket, .ExpectedBucketOwner = owner});
  if (!head) {
    if (aws::httpStatus(head.error()) == 404 || isAPIErrorCode(head.error(), "NoSuchBucket")) return true;
    return fail(wrap("confirm whether S3 bucket still exists", head.error()));
  }
  // Bucket tags survive the deletion of object versions, so they can still tie the bucket to the
  // marker; a bucket whose tags do not match it gets no marker written.
  auto tagging = site_.s3().GetBucketTagging(ctx, {.Bucket = bucket, .ExpectedBucketOwner = owner});
  if (!tagging) return fail(wrap("revalidate S3 ownership tags", tagging.error()));
  if (auto valid = validateBucketOwnership(tagMap(tagging->TagSet), bucket, owner, cfg_.Domain, marker);
      !valid) {
    return fail(wrap("refusing ownership-marker restoration", valid.error()));
  }
  auto body = encodeBucketOwnership(marker);
  if (!body) return fail(wrap("encode exact S3 ownership marker", body.error()));
  if (auto put = site_.s3().PutObject(ctx, {.Bucket = bucket,
                                            .Key = site.ns().OwnershipKey(),
                                            .Body = aws::http::Body::bytes(std::move(*body)),
                                            .CacheControl = "no-store",
                                            .ContentType = "application/json",
                                            .ExpectedBucketOwner = owner});
      !put) {
    return fail(wrap("write exact S3 ownership marker", put.error()));
  }
  // Success is reported only after the stored marker has been read back and equals the one read
  // before the deletions.
  auto reread = ReadBucketOwnership(ctx, site_.s3(), site.bucket(), site.account(), cfg_.Domain);
  if (!reread) return fail(wrap("verify restored S3 ownership marker", reread.error()));
  if (*reread != marker) return fail("restored S3 ownership marker does not match the pre-delete claim");
  return false;
}

}  // namespace vorlis::site
