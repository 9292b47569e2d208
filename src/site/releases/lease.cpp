// The side of the lease that takes and releases it: acquisition (with the takeover of an expired
// lock), reading the lock, holding and releasing it. The lock object's record is in
// model/lease_record.cpp, the held lease itself in lease_held.cpp.

#include "site/releases/lease.hpp"

#include "aws/http.hpp"
#include "core/crypto.hpp"
#include "core/quote.hpp"
#include "core/time_text.hpp"
#include "core/worker_pool.hpp"
#include "naming/site_names.hpp"
#include "site/common/classify.hpp"
#include "site/infra/infrastructure.hpp"
#include "site/infra/ownership.hpp"

namespace vorlis::site {

namespace {

// The random part of an owner token: 16 bytes, written as 32 hexadecimal digits.
constexpr std::size_t kLeaseOwnerBytes = 16;
// Compared exactly, so a bucket whose versioning is suspended or was never switched on is refused.
constexpr std::string_view kVersioningEnabled = "Enabled";

// A conflict status of a conditional delete: the object is no longer the version that was read.
bool isGoneOrReplaced(const Error& err) {
  const int status = aws::httpStatus(err);
  return status == 404 || status == 412;
}

// The refusal while another run holds the lock. Its first line is the one every caller recognises;
// the second leads the operator out of a lock whose run can no longer release it.
Error anotherMutationInProgress(const releaseMutationLeaseRecord& held) {
  return errorf(
      "another release mutation is in progress (lease owner {}, expires {})\n"
      "if that run is gone, remove its lock with `vorlis unlock --yes {}`",
      visible(held.Owner), formatRFC3339(held.ExpiresAt), visible(held.Owner));
}

}  // namespace

const Error ErrLeaseLost("release mutation lease ownership was lost");

// --- The held mutation ---------------------------------------------------------------------------

HeldMutation::HeldMutation(Leases& leases, std::unique_ptr<HeldReleaseMutationLease> lease)
    : leases_(&leases), lease_(std::move(lease)), mutation_(lease_->context(), *lease_, lease_->site()) {}

HeldMutation::HeldMutation(HeldMutation&& other) noexcept
    : leases_(other.leases_),
      lease_(std::move(other.lease_)),
      mutation_(std::move(other.mutation_)),
      held_(std::exchange(other.held_, false)) {}

HeldMutation::~HeldMutation() {
  release();
}

void HeldMutation::release() {
  if (!std::exchange(held_, false)) return;
  leases_->releaseMutationLease(*lease_);
}

// --- Leases --------------------------------------------------------------------------------------

Leases::Leases(SiteContext& site) : site_(site), cfg_(site.config()) {}

aws::s3::PutObjectInput Leases::releaseMutationLeaseWrite(const SiteTarget& site, std::string body) const {
  return {.Bucket = site.bucket().str(),
          .Key = site.ns().MutationLockKey(),
          .Body = aws::http::Body::bytes(std::move(body)),
          .CacheControl = "no-store",
          .ContentType = "application/json",
          .ExpectedBucketOwner = site.account().str()};
}

Status Leases::deleteReleaseMutationLock(const Context& ctx, const SiteTarget& site, std::string_view etag) {
  auto removed = site_.s3().DeleteObject(ctx, {.Bucket = site.bucket().str(),
                                               .Key = site.ns().MutationLockKey(),
                                               .IfMatch = std::string(etag),
                                               .ExpectedBucketOwner = site.account().str()});
  if (!removed) return fail(removed.error());
  return {};
}

Result<HeldMutation> Leases::acquireReleaseMutationLease(const Context& ctx, const SiteTarget& target) {
  // The ownership proof and the versioning read need nothing of each other: they are sent side by
  // side and judged in the order in which they were once sent one after the other.
  aws::s3::Client& s3 = site_.s3();
  OwnershipReads ownership;
  OwnershipReads::Tasks reads = ownership.tasks(ctx, s3, target.bucket(), target.account());
  Result<aws::s3::GetBucketVersioningOutput> versioning = fail("S3 bucket versioning was not read");
  reads.push_back([&] {
    versioning = s3.GetBucketVersioning(
        ctx, {.Bucket = target.bucket().str(), .ExpectedBucketOwner = target.account().str()});
  });
  runSideBySide(reads);

  auto proven = JudgeSiteOwnership(ownership, target, cfg_.Domain);
  if (!proven) {
    return fail(wrap("validate bucket ownership before acquiring release mutation lease", proven.error()));
  }
  const ProvenSite& site = *proven;
  VORLIS_TRY(site_.rememberBucketOwnership(site.bucket().view(), site.ownershipID().view()));

  // Fencing rests on version ids: without versioning there are none to compare.
  if (!versioning) {
    return fail(
        wrap("inspect bucket versioning before acquiring release mutation lease", versioning.error()));
  }
  if (versioning->Status != kVersioningEnabled) {
    return fail(
        "release mutations require S3 bucket versioning to be Enabled; run `vorlis bootstrap-user "
        "--provision` "
        "with administrator credentials to configure the site bucket");
  }

  auto owner = crypto::randomHex(kLeaseOwnerBytes);
  if (!owner) return fail(wrap("generate release mutation lease owner", owner.error()));

  for (int attempt = 0; attempt < kLeaseAcquireAttempts; ++attempt) {
    if (std::optional<Error> cancelled = ctx.err()) {
      return fail(wrap("acquire release mutation lease", *cancelled));
    }
    const releaseMutationLeaseRecord lease{*owner, site_.clock().now().add(kLeaseLifetime)};
    auto body = encodeReleaseMutationLease(lease);
    if (!body) return fail(wrap("encode release mutation lease", body.error()));
    aws::s3::PutObjectInput create = releaseMutationLeaseWrite(site, std::move(*body));
    // Moved in from a temporary: g++ 12 at -O2 warns of a false overlap when this field is assigned
    // the literal directly.
    create.IfNoneMatch = std::string("*");
    // Not under the caller's token (see kLeaseWriteTimeout): its outcome must be known.
    auto put = site_.s3().PutObject(Context::background().withTimeout(kLeaseWriteTimeout), create);
    // A caller cancelled meanwhile will not hold the lock, whatever the write did.
    if (std::optional<Error> cancelled = ctx.err()) {
      return fail(abandonLockWrite(site, lease, wrap("acquire release mutation lease", *cancelled)));
    }
    if (put) {
      auto held = holdReleaseMutationLease(ctx, site, *owner, lease.ExpiresAt, put->VersionId, put->ETag);
      if (!held) return fail(abandonLockWrite(site, lease, held.error()));
      return HeldMutation(*this, std::move(*held));
    }

    // The write may have been stored although its answer failed (a retry of it then conflicts with
    // itself): the lock then carries exactly this owner and expiry.
    auto current = readReleaseMutationLease(ctx, site);
    if (current && current->lease == lease) {
      auto held =
          holdReleaseMutationLease(ctx, site, *owner, lease.ExpiresAt, current->versionID, current->etag);
      if (!held) return fail(abandonLockWrite(site, lease, held.error()));
      return HeldMutation(*this, std::move(*held));
    }
    // Only a read that got no lock to judge (it failed, or was cut short) leaves open whether this
    // attempt's own lock was stored; a missing lock or one that is no lock of ours settles it.
    const bool ownLockUnknown =
        !current && aws::httpStatus(current.error()) != 404 && !is(current.error(), ErrUnusableLock);
    const int status = aws::httpStatus(put.error());
    if (status != 409 && status != 412) {
      Error failed = wrap("acquire release mutation lease", put.error());
      return fail(ownLockUnknown ? abandonLockWrite(site, lease, std::move(failed)) : failed);
    }
    if (!current) {
      if (aws::httpStatus(current.error()) == 404) continue;  // the lock vanished meanwhile
      return fail(ownLockUnknown ? abandonLockWrite(site, lease, current.error()) : current.error());
    }
    if (site_.clock().now().before(current->lease.ExpiresAt)) {
      return fail(anotherMutationInProgress(current->lease));
    }
    // Expired: removed only if it is still the version just read.
    if (auto removed = deleteReleaseMutationLock(ctx, site, current->etag);
        !removed && !isGoneOrReplaced(removed.error())) {
      return fail(wrap("remove expired release mutation lease", removed.error()));
    }
  }
  return fail("could not acquire release mutation lease after removing an expired lease");
}

Error Leases::abandonLockWrite(const SiteTarget& site, const releaseMutationLeaseRecord& written,
                               Error cause) {
  // A fresh token: the caller's may be the reason the lock is not held.
  const Context cleanup = Context::background().withTimeout(kLeaseAbandonTimeout);
  auto current = readReleaseMutationLease(cleanup, site);
  if (!current) {
    if (aws::httpStatus(current.error()) == 404 || is(current.error(), ErrUnusableLock)) return cause;
    return join(cause, wrap("inspect release mutation lease after a failed acquisition", current.error()));
  }
  if (current->lease != written) return cause;
  if (auto removed = deleteReleaseMutationLock(cleanup, site, current->etag);
      !removed && !isGoneOrReplaced(removed.error())) {
    return join(cause, wrap("remove release mutation lease after a failed acquisition", removed.error()));
  }
  return cause;
}

Result<std::unique_ptr<HeldReleaseMutationLease>> Leases::holdReleaseMutationLease(
    const Context& ctx, const ProvenSite& site, std::string_view owner, Time expiresAt,
    std::string_view versionID, std::string_view etag) {
  if (versionID.empty() || etag.empty()) {
    return fail("S3 did not return a version ID and ETag for the release mutation lease");
  }
  if (owner.empty() || expiresAt.isZero() || !site_.clock().now().before(expiresAt)) {
    return fail("S3 returned an invalid release mutation lease document");
  }
  std::unique_ptr<HeldReleaseMutationLease> held(new HeldReleaseMutationLease(
      *this, ctx, site, std::string(owner), {std::string(versionID), std::string(etag), expiresAt}));
  VORLIS_TRY(held->startHeartbeat());
  return held;
}

Result<ObservedReleaseMutationLease> Leases::readReleaseMutationLease(const Context& ctx,
                                                                      const SiteTarget& site) {
  auto object = site_.s3().GetObject(ctx,
                                     {.Bucket = site.bucket().str(),
                                      .Key = site.ns().MutationLockKey(),
                                      .ExpectedBucketOwner = site.account().str()},
                                     {.maxBodyBytes = kMaxLeaseBytes, .consumer = {}});
  if (!object) {
    if (is(object.error(), aws::http::ErrBodyTooLarge)) return fail(malformedLease());
    return fail(wrap("read release mutation lease", object.error()));
  }
  VORLIS_ASSIGN(releaseMutationLeaseRecord lease, decodeReleaseMutationLease(object->Body));
  if (object->ETag.empty() || object->VersionId.empty()) {
    return fail("release mutation lease is missing its S3 ETag or version ID");
  }
  return ObservedReleaseMutationLease{std::move(lease), std::move(object->ETag),
                                      std::move(object->VersionId)};
}

void Leases::releaseMutationLease(HeldReleaseMutationLease& lease) {
  lease.requestHeartbeatStop();
  // Fresh tokens: the release also runs after the caller's token was cancelled.
  if (auto stopped = lease.waitForHeartbeat(Context::background().withTimeout(kLeaseHeartbeatStopTimeout));
      !stopped) {
    // The heartbeat may still write the lock; it lapses by itself.
    site_.log("Warning: release mutation heartbeat shutdown failed: {}", stopped.error());
    return;
  }
  if (auto deleted = lease.deleteCurrent(Context::background().withTimeout(kLeaseDeleteTimeout)); !deleted) {
    site_.log("Warning: release mutation lease cleanup failed: {}", deleted.error());
  }
}

}  // namespace vorlis::site
