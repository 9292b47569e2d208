// The destroy run: the preflight, the lease, then each target in order, re-proved right before it is
// changed. From the lease on, every request runs under the lease's token, so that losing the lease
// cancels the run; the lease is released on every exit unless the bucket, and the lock with it, is gone.
// A site whose bucket does not exist has no lease to take: each change is preceded by the proof that
// the bucket is still absent.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "site/destroy/destroyer.hpp"
#include "site/infra/infrastructure.hpp"
#include "site/releases/lease.hpp"

namespace vorlis::site {

namespace {

// Previews or carries out the teardown of a site's AWS resources, starting in both cases from a
// preflight record. Destroy picks one of three routes from that record: finishing an interrupted
// bucket deletion, working without a bucket, or taking the lease and going through destroyLocked.
// The last two share destroyDependents and differ in the guard they pass down, which decides what
// is checked before a read or a change. Outcomes go into the caller's DestroyResult as the steps
// finish, so after a failure it still names what was already deleted.
constexpr std::string_view kNamecheapRetained = "Namecheap DNS records";
constexpr std::string_view kIAMRetained = "IAM user and credentials";
// The final deletions of a bucket run to completion under a token of their own.
constexpr std::chrono::minutes kFinalDeletionTimeout{10};

// Runs just before the successful end of a route, so the result of a failed run lacks these two
// entries.
void retainOutsideAWS(DestroyResult& result) {
  result.Retained.emplace_back(kNamecheapRetained);
  result.Retained.emplace_back(kIAMRetained);
}

// With a bucket: the lease, before every read and, named after the step, before every change.
class LeaseGuard final : public DestroyGuard {
 public:
  // Keeps a reference, so the mutation must outlive the guard; destroyLocked builds it on the
  // stack from the held lease.
  explicit LeaseGuard(Mutation& mutation) : mutation_(mutation) {}
  const Context& context() const override { return mutation_.context(); }
  // The context argument is ignored here: the check goes through the mutation itself.
  Status beforeRead(const Context&) override { return mutation_.assertOwned(); }
  Status beforeChange(const Context&, std::string_view step) override {
    // Wrapping with the step name tells the operator which change was about to happen when
    // ownership was lost.
    if (auto owned = mutation_.assertOwned(); !owned) return fail(wrap(step, owned.error()));
    return {};
  }

 private:
  Mutation& mutation_;
};

}  // namespace

// Without a bucket: nothing before a read, and the bucket still absent before every change.
class Destroyer::AbsentBucketGuard final : public DestroyGuard {
 public:
  // Context and site are held by reference and must outlive the guard; destroyWithoutBucket passes
  // its own parameters.
  AbsentBucketGuard(Destroyer& destroyer, const Context& ctx, const SiteTarget& site)
      : destroyer_(destroyer), ctx_(ctx), site_(site) {}
  const Context& context() const override { return ctx_; }
  Status beforeRead(const Context&) override { return {}; }
  Status beforeChange(const Context& ctx, std::string_view step) override {
    return destroyer_.assertBucketStillAbsent(ctx, site_, step);
  }

 private:
  Destroyer& destroyer_;
  const Context& ctx_;
  const SiteTarget& site_;
};

// Takes a preflight of its own, as Destroy does, so the rows describe the state at this call and
// Destroy does not reuse them.
Result<std::vector<PlanAction>> Destroyer::DestroyPlan(const Context& ctx, bool retainBucket) {
  VORLIS_ASSIGN(const SiteTarget site, site_.resolveTarget(ctx));
  VORLIS_ASSIGN(const destroyPreflight preflight, preflight_.read(ctx, site, retainBucket));
  return destroyPlanActions(retainBucket, preflight);
}

Status Destroyer::Destroy(const Context& ctx, bool retainBucket, DestroyResult& result) {
  VORLIS_ASSIGN(const SiteTarget site, site_.resolveTarget(ctx));
  VORLIS_ASSIGN(const destroyPreflight preflight, preflight_.read(ctx, site, retainBucket));
  const std::string bucketURL = "s3://" + site.bucket().str();

  // Must come before the lease route: this bucket exists but has no proven marker, so going on
  // would dereference an empty preflight.proven.
  if (preflight.bucketAwaitsFinalDeletion) {
    site_.log("Finishing the deletion of S3 bucket {}...", site.bucket());
    // Starts from the background context instead of ctx, so cancelling ctx does not cut the
    // deletion short; the ten-minute timeout bounds it instead.
    VORLIS_TRY(teardown_.finishInterrupted(Context::background().withTimeout(kFinalDeletionTimeout), site));
    result.Deleted.push_back(bucketURL);
    retainOutsideAWS(result);
    return {};
  }
  if (!preflight.bucketExists) return destroyWithoutBucket(ctx, preflight, result);

  // Reading preflight.proven relies on the two branches above having dealt with an absent bucket
  // and with one that lost its marker.
  VORLIS_TRY(site_.rememberBucketOwnership(site.bucket().view(), preflight.proven->ownershipID().view()));
  auto acquired = leases_.acquireReleaseMutationLease(ctx, site);
  if (!acquired) return fail(wrap("acquire release mutation lease before destroy", acquired.error()));
  // A reference into the local acquired, which therefore has to live until destroyLocked returns.
  HeldMutation& held = *acquired;
  VORLIS_TRY(held.mutation().assertOwned());
  return destroyLocked(held, retainBucket, preflight, result);
}

Status Destroyer::destroyLocked(HeldMutation& held, bool retainBucket, const destroyPreflight& preflight,
                                DestroyResult& result) {
  Mutation& mutation = held.mutation();
  const SiteTarget& site = mutation.site();
  LeaseGuard guard(mutation);

  // Stays empty when the bucket goes too, or when it is kept but there is no distribution and so
  // no serving release to preserve.
  std::optional<retainedActiveReleaseTarget> target;
  if (retainBucket && preflight.distribution) {
    site_.log("Preserving the active release of {} before teardown...", site.bucket());
    // Comes before any teardown step, so a failure to preserve the release ends the run with the
    // distribution untouched.
    auto persisted = retained_.preserve(mutation, preflight);
    if (!persisted) {
      return fail(wrap("preserve exact active release before retained-bucket teardown", persisted.error()));
    }
    target = std::move(*persisted);
  }

  if (preflight.distribution) {
    // The optional lives until the end of this block, which keeps the pointer passed below valid
    // for the whole call; a null pointer means no release was preserved.
    const std::optional<RetainedReleaseGuard> retained =
        target ? std::optional<RetainedReleaseGuard>({*target, mutation}) : std::nullopt;
    VORLIS_TRY(destroyDistribution(guard, preflight, retained ? &*retained : nullptr));
    result.Deleted.push_back("CloudFront " + preflight.distribution->Id);
  }
  // Tested apart from the distribution, so a leftover grant can be removed even when the
  // distribution itself is already gone.
  if (retainBucket && !preflight.policyDistributionID.empty()) {
    site_.log("Removing the CloudFront read grant from the bucket policy of {}...", site.bucket());
    VORLIS_TRY(retained_.removeDistributionRead(mutation, preflight));
  }
  VORLIS_TRY(destroyDependents(guard, preflight, result));

  const std::string bucketURL = "s3://" + site.bucket().str();
  if (retainBucket) {
    result.Retained.push_back(bucketURL);
  } else {
    VORLIS_TRY(mutation.assertOwned());
    site_.log("Deleting every version in S3 bucket {}, then the bucket...", site.bucket());
    // The status is kept instead of returned at once because consume must run first on success. On
    // failure the lease is not consumed, and it is still given up by release.
    const Status emptied = teardown_.emptyAndDelete(held);
    // Once the bucket is gone there is no lock left to release, and no request is made for it.
    if (emptied) held.consume();
    VORLIS_TRY(emptied);
    result.Deleted.push_back(bucketURL);
  }
  retainOutsideAWS(result);
  return {};
}

Status Destroyer::destroyDependents(DestroyGuard& guard, const destroyPreflight& preflight,
                                    DestroyResult& result) {
  VORLIS_TRY(cleanupRoutingFunctions(guard, preflight, result));
  if (!preflight.oacID.empty()) {
    site_.log("Deleting CloudFront OAC {}...", preflight.oacID);
    VORLIS_TRY(deleteOriginAccessControl(guard, preflight.site, preflight.oacID));
    result.Deleted.push_back("CloudFront OAC " + preflight.oacID);
  }
  VORLIS_TRY(disposeCertificates(guard, preflight, result));
  return {};
}

Status Destroyer::destroyWithoutBucket(const Context& ctx, const destroyPreflight& preflight,
                                       DestroyResult& result) {
  const SiteTarget& site = preflight.site;
  AbsentBucketGuard guard(*this, ctx, site);
  // Checked once up front, so a bucket that has appeared since the preflight stops the run even
  // when there is no target to change.
  VORLIS_TRY(guard.beforeChange(ctx, "revalidate absent S3 bucket before destroy mutations"));

  if (preflight.distribution) {
    // Null because there is no bucket in which a release could have been preserved.
    VORLIS_TRY(destroyDistribution(guard, preflight, nullptr));
    result.Deleted.push_back("CloudFront " + preflight.distribution->Id);
  }
  VORLIS_TRY(destroyDependents(guard, preflight, result));
  // A last proof before success is reported: a bucket created during the run makes it fail,
  // although the deletions above stay listed in the result.
  VORLIS_TRY(guard.beforeChange(ctx, "revalidate absent S3 bucket before completing destroy"));
  retainOutsideAWS(result);
  return {};
}

Status Destroyer::cleanupRoutingFunctions(DestroyGuard& guard, const destroyPreflight& preflight,
                                          DestroyResult& result) {
  RoutingFunctionCleanup functions;
  // The status is held back until both lists are copied, so functions recorded before a failure
  // still reach the operator.
  const Status cleaned = infra_.supersededFunctions.cleanup(
      guard.context(), preflight.site, preflight.ownedRoutingFunctions, guard, functions);
  for (const std::string& name : functions.deleted)
    result.Deleted.push_back("CloudFront Function " + name);
  for (const std::string& name : functions.retained)
    result.Retained.push_back("CloudFront Function " + name +
                              " (still associated with another distribution)");
  return cleaned;
}

Status Destroyer::disposeCertificates(DestroyGuard& guard, const destroyPreflight& preflight,
                                      DestroyResult& result) {
  // Left empty when there is no distribution.
  const std::string distributionARN = preflight.distribution
                                          ? destroyDistributionARN(*preflight.distribution, preflight.site)
                                          : std::string();
  for (const std::string& arn : preflight.ownedCertificates) {
    // A certificate with known outside uses is kept without a deletion attempt. One missing from
    // the map, or mapped to an empty list, goes on to deletion.
    if (auto uses = preflight.certificateExternalUses.find(arn);
        uses != preflight.certificateExternalUses.end() && !uses->second.empty()) {
      result.Retained.push_back(certificateUseRetention(arn, uses->second));
      continue;
    }
    site_.log("Deleting ACM certificate {}...", arn);
    VORLIS_ASSIGN(const CertificateDisposal disposal, deleteOwnedCertificate(guard, arn, distributionARN));
    if (disposal.deleted) {
      result.Deleted.push_back(arn);
    } else {
      // The preflight saw no outside use, but the deletion checks again and may still keep the
      // certificate, giving its own text.
      result.Retained.push_back(disposal.retained);
    }
  }
  const std::string& attached = preflight.attachedCertificate;
  // An attached certificate that is also owned was handled in the loop; skipping it here avoids
  // reporting it twice.
  if (!attached.empty() && std::find(preflight.ownedCertificates.begin(), preflight.ownedCertificates.end(),
                                     attached) == preflight.ownedCertificates.end()) {
    result.Retained.push_back(attached + " (ownership tags do not match this site)");
  }
  return {};
}

}  // namespace vorlis::site
