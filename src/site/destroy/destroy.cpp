// The destroy run: the preflight, the lease, then each target in order, re-proved right before it is
// changed. From the lease on, every request runs under the lease's token, so that losing the lease
// cancels the run; the lease is released on every exit unless the bucket, and the lock with it, is gone.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "site/destroy/destroyer.hpp"
#include "site/infra/infrastructure.hpp"
#include "site/releases/lease.hpp"

namespace vorlis::site {

namespace {

constexpr std::string_view kNamecheapRetained = "Namecheap DNS records";
constexpr std::string_view kIAMRetained = "IAM user and credentials";
// The final deletions of a bucket run to completion under a token of their own.
constexpr std::chrono::minutes kFinalDeletionTimeout{10};

}  // namespace

Status Destroyer::Destroy(const Context& ctx, bool retainBucket, DestroyResult& result) {
  VORLIS_ASSIGN(const destroyPreflight preflight, preflightDestroy(ctx, retainBucket));
  const std::string bucketURL = "s3://" + preflight.bucket;

  if (preflight.bucketAwaitsFinalDeletion) {
    site_.log("Finishing the deletion of S3 bucket {}...", preflight.bucket);
    VORLIS_TRY(finishInterruptedBucketDeletion(Context::background().withTimeout(kFinalDeletionTimeout),
                                               preflight.bucket, preflight.accountID));
    result.Deleted.push_back(bucketURL);
    result.Retained.emplace_back(kNamecheapRetained);
    result.Retained.emplace_back(kIAMRetained);
    return {};
  }

  std::optional<HeldMutation> held;
  HeldReleaseMutationLease* lease = nullptr;
  if (preflight.bucketExists) {
    VORLIS_TRY(site_.rememberBucketOwnership(preflight.bucket, preflight.ownershipID));
    auto acquired = leases_.acquireReleaseMutationLease(
        ctx, SiteTarget(AccountID(preflight.accountID), Partition(preflight.partition),
                        BucketName(preflight.bucket)));
    if (!acquired) return fail(wrap("acquire release mutation lease before destroy", acquired.error()));
    held.emplace(std::move(*acquired));
    lease = &held->lease();
    VORLIS_TRY(lease->assertOwned(lease->context()));
  }
  bool consumed = false;
  const Status outcome =
      destroyLocked(lease ? lease->context() : ctx, retainBucket, preflight, lease, consumed, result);
  // Once the bucket is gone there is no lock left to release, and no request is made for it.
  if (held && consumed) held->consume();
  return outcome;
}

Status Destroyer::destroyLocked(const Context& ctx, bool retainBucket, const destroyPreflight& preflight,
                                HeldReleaseMutationLease* lease, bool& consumed, DestroyResult& result) {
  const std::string& bucket = preflight.bucket;
  const std::string& account = preflight.accountID;
  const RoutingFunctionRevalidation revalidate = [&](const Context& c, std::string_view label) -> Status {
    if (!preflight.bucketExists) return assertDestroyBucketStillAbsent(c, bucket, account, label);
    if (lease == nullptr) return fail("destroy mutation lease is absent");
    if (auto owned = lease->assertOwned(c); !owned) return fail(wrap(label, owned.error()));
    return {};
  };

  std::optional<retainedActiveReleaseTarget> target;
  if (retainBucket && preflight.bucketExists && preflight.distribution) {
    site_.log("Preserving the active release of {} before teardown...", bucket);
    auto persisted = persistRetainedActiveRelease(ctx, lease, preflight);
    if (!persisted) {
      return fail(wrap("preserve exact active release before retained-bucket teardown", persisted.error()));
    }
    target = std::move(*persisted);
  }
  if (!preflight.bucketExists)
    VORLIS_TRY(revalidate(ctx, "revalidate absent S3 bucket before destroy mutations"));

  if (preflight.distribution) {
    VORLIS_TRY(destroyDistribution(ctx, preflight, target ? &*target : nullptr, lease, revalidate));
    result.Deleted.push_back("CloudFront " + preflight.distribution->Id);
  }
  if (retainBucket && preflight.bucketExists && !preflight.policyDistributionID.empty()) {
    site_.log("Removing the CloudFront read grant from the bucket policy of {}...", bucket);
    VORLIS_TRY(removeRetainedBucketDistributionRead(ctx, lease, preflight));
  }

  RoutingFunctionCleanup functions;
  const Status cleaned =
      infra_.cleanupRoutingFunctions(ctx, preflight.ownedRoutingFunctions, lease, revalidate, functions);
  for (const std::string& name : functions.deleted)
    result.Deleted.push_back("CloudFront Function " + name);
  for (const std::string& name : functions.retained)
    result.Retained.push_back("CloudFront Function " + name +
                              " (still associated with another distribution)");
  VORLIS_TRY(cleaned);

  if (!preflight.oacID.empty()) {
    site_.log("Deleting CloudFront OAC {}...", preflight.oacID);
    VORLIS_TRY(deleteOriginAccessControl(ctx, bucket, preflight.oacID, revalidate));
    result.Deleted.push_back("CloudFront OAC " + preflight.oacID);
  }
  VORLIS_TRY(disposeCertificates(ctx, preflight, revalidate, result));

  const std::string bucketURL = "s3://" + bucket;
  if (retainBucket && preflight.bucketExists) {
    result.Retained.push_back(bucketURL);
  } else if (preflight.bucketExists) {
    VORLIS_TRY(lease->assertOwned(ctx));
    site_.log("Deleting every version in S3 bucket {}, then the bucket...", bucket);
    VORLIS_TRY(emptyAndDeleteBucket(ctx, bucket, account, preflight.ownershipID, lease));
    consumed = true;
    result.Deleted.push_back(bucketURL);
  } else {
    VORLIS_TRY(revalidate(ctx, "revalidate absent S3 bucket before completing destroy"));
  }
  result.Retained.emplace_back(kNamecheapRetained);
  result.Retained.emplace_back(kIAMRetained);
  return {};
}

Status Destroyer::disposeCertificates(const Context& ctx, const destroyPreflight& preflight,
                                      const RoutingFunctionRevalidation& revalidate, DestroyResult& result) {
  const std::string distributionARN =
      preflight.distribution
          ? destroyDistributionARN(*preflight.distribution, preflight.partition, preflight.accountID)
          : std::string();
  for (const std::string& arn : preflight.ownedCertificates) {
    if (auto uses = preflight.certificateExternalUses.find(arn);
        uses != preflight.certificateExternalUses.end() && !uses->second.empty()) {
      result.Retained.push_back(certificateUseRetention(arn, uses->second));
      continue;
    }
    site_.log("Deleting ACM certificate {}...", arn);
    VORLIS_ASSIGN(const CertificateDisposal disposal,
                  deleteOwnedDestroyCertificate(ctx, arn, distributionARN, revalidate));
    if (disposal.deleted) {
      result.Deleted.push_back(arn);
    } else {
      result.Retained.push_back(disposal.retained);
    }
  }
  const std::string& attached = preflight.attachedCertificate;
  if (!attached.empty() && std::find(preflight.ownedCertificates.begin(), preflight.ownedCertificates.end(),
                                     attached) == preflight.ownedCertificates.end()) {
    result.Retained.push_back(attached + " (ownership tags do not match this site)");
  }
  return {};
}

}  // namespace vorlis::site
