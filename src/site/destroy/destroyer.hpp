#pragma once
// Destroy: removes every AWS resource that provably belongs to the site, or, keeping the bucket, every
// one but the bucket, whose serving release is then preserved and recorded for a later recovery.
//
// A read-only preflight finds the exact targets and proves each one the site's; it is shown as the
// plan and handed to the execution, which re-reads and re-proves every target immediately before it
// changes it, fences every change with the release mutation lease, and changes CloudFront resources
// only with the ETag it has just read. Order: distribution (disabled, waited for, deleted), routing
// functions, origin access control, certificates, then the bucket: emptied of every version and
// deleted, with the ownership marker and the lock last, or kept.
//
// The lease lives in the bucket being deleted: once the bucket is gone the lease is consumed and
// nothing is released afterwards.
//
// The steps are grouped below by the file of this folder that holds them.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aws/acm.hpp"
#include "aws/cloudfront/client.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "site/api/destroy_result.hpp"
#include "site/api/plan_action.hpp"
#include "site/common/context.hpp"
#include "site/common/lease_fence.hpp"
#include "site/destroy/destroy_plan.hpp"
#include "site/destroy/retained_release.hpp"
#include "site/infra/ownership.hpp"
#include "site/infra/routing_function.hpp"

namespace vorlis::site {

class HeldReleaseMutationLease;
class Infrastructure;
class Leases;
class ReleaseStore;

// The versions of the two control objects that a bucket deletion removes last.
struct finalControlVersions {
  std::vector<bucketVersionRef> marker;
  std::vector<bucketVersionRef> lock;
};

// What became of one of the site's certificates.
struct CertificateDisposal {
  bool deleted = false;
  std::string retained;  // the retained text when it was kept
};

class Destroyer {
 public:
  Destroyer(SiteContext& site, Infrastructure& infra, Leases& leases, ReleaseStore& releases)
      : site_(site), cfg_(site.config()), infra_(infra), leases_(leases), releases_(releases) {}
  Destroyer(const Destroyer&) = delete;
  Destroyer& operator=(const Destroyer&) = delete;

  // The plan of a destroy, read-only; a preflight refusal is returned unchanged and no row is made.
  Result<std::vector<PlanAction>> DestroyPlan(const Context& ctx, bool retainBucket);
  // Carries the plan out (destroy.cpp).
  Status Destroy(const Context& ctx, bool retainBucket, DestroyResult& result);

  // --- Preflight (preflight.cpp) -----------------------------------------------------------------

  // Finds and proves every target; reads only.
  Result<destroyPreflight> preflightDestroy(const Context& ctx, bool retainBucket);
  // The distribution's configuration and ETag read afresh and proved the site's; `label` names the
  // moment in a failure ("immediately before disable").
  Result<aws::cloudfront::GetDistributionConfigOutput> refreshOwnedDistributionConfig(
      const Context& ctx, const std::optional<aws::cloudfront::DistributionSummary>& summary,
      std::string_view bucket, std::string_view label);
  // The function ARNs that any distribution other than `distributionID` associates.
  Result<std::set<std::string>> listFunctionAssociationsExcludingDistribution(
      const Context& ctx, std::string_view distributionID);
  // The site's certificates (any status, tagged for the site) and where else each is in use, into
  // the preflight record.
  Status listOwnedDestroyCertificates(const Context& ctx, std::string_view distributionARN,
                                      destroyPreflight& preflight);
  // The certificate as ACM describes it; nullopt when it no longer exists.
  Result<std::optional<aws::acm::CertificateDetail>> describeDestroyCertificate(const Context& ctx,
                                                                                std::string_view arn);
  // The distribution id of the bucket policy's managed read grant; empty without one.
  Result<std::string> destroyBucketPolicyDistributionID(const Context& ctx, std::string_view bucket,
                                                        std::string_view partition, std::string_view account);

  // --- Targets (targets.cpp) ---------------------------------------------------------------------

  // Disables the distribution (waiting until that is deployed) and deletes it, each under the ETag just
  // read, after re-proving it and, with a kept bucket, the preserved release.
  Status destroyDistribution(const Context& ctx, const destroyPreflight& preflight,
                             const retainedActiveReleaseTarget* target, LeaseFence* lease,
                             const RoutingFunctionRevalidation& revalidate);
  // Deletes the origin access control with the ETag just read, after re-proving it; nothing when it is
  // gone already.
  Status deleteOriginAccessControl(const Context& ctx, std::string_view bucket, std::string_view oacID,
                                   const RoutingFunctionRevalidation& revalidate);
  // Deletes one of the site's certificates unless it is in use elsewhere or no longer the site's.
  Result<CertificateDisposal> deleteOwnedDestroyCertificate(const Context& ctx, std::string_view arn,
                                                            std::string_view distributionARN,
                                                            const RoutingFunctionRevalidation& revalidate);
  // The bucket that did not exist at preflight still does not exist.
  Status assertDestroyBucketStillAbsent(const Context& ctx, std::string_view bucket, std::string_view account,
                                        std::string_view label);

  // --- Bucket deletion (bucket_teardown.cpp) -----------------------------------------------------

  // Deletes every ordinary version, then the marker and lock versions, then the bucket. A failed final
  // step writes the ownership marker back.
  Status emptyAndDeleteBucket(const Context& ctx, std::string_view bucket, std::string_view account,
                              std::string_view ownershipID, HeldReleaseMutationLease* lease);
  // Deletes, one fenced request each, every version and delete marker except those of the marker and
  // the lock, pass after pass until a pass finds nothing.
  Status drainOrdinaryBucketVersions(const Context& ctx, std::string_view bucket, std::string_view account,
                                     LeaseFence* lease);
  Result<finalControlVersions> collectFinalControlVersions(const Context& ctx, std::string_view bucket,
                                                           std::string_view account,
                                                           HeldReleaseMutationLease& lease);
  Status deleteBucketVersionRefs(const Context& ctx, std::string_view bucket, std::string_view account,
                                 std::span<const bucketVersionRef> refs);
  // The lock is still exactly the version this holder wrote; the heartbeat must have stopped.
  Status assertDestroyLeaseCurrent(const Context& ctx, const HeldReleaseMutationLease& lease);
  // Writes the marker back into a bucket whose deletion failed; true when the bucket turned out gone.
  Result<bool> restoreBucketOwnershipMarkerAfterDestroyFailure(const Context& ctx, std::string_view bucket,
                                                               std::string_view account,
                                                               const BucketOwnership& marker);

  // --- A bucket deletion stopped after its marker went (interrupted_teardown.cpp) -----------------

  // The bucket has no ownership marker, carries the site's ownership tags, and holds nothing but
  // versions of the marker and lock keys: the state a destroy leaves when it stops between deleting
  // the marker and deleting the bucket.
  Result<bool> bucketAwaitsFinalDeletion(const Context& ctx, std::string_view bucket,
                                         std::string_view account);
  // Deletes what is left of such a bucket, and the bucket, after proving that state again.
  Status finishInterruptedBucketDeletion(const Context& ctx, std::string_view bucket,
                                         std::string_view account);

  // --- Kept bucket (retained_release.cpp, root_snapshot.cpp) ------------------------------------

  // Preserves the release the distribution serves and records it as active in the lifecycle record.
  Result<retainedActiveReleaseTarget> persistRetainedActiveRelease(const Context& ctx, LeaseFence* lease,
                                                                   const destroyPreflight& preflight);
  // The distribution configuration, the record, the release and (root layout) the root inventory are
  // still exactly the preserved target.
  Status assertPersistedRetainedDistributionTarget(const Context& ctx,
                                                   const aws::cloudfront::DistributionConfig& config,
                                                   const retainedActiveReleaseTarget* target,
                                                   LeaseFence* lease, const destroyPreflight& preflight);
  // Copies the root objects, each exactly at the version inspected, into a release of their own (or
  // reuses one that describes the same content) and verifies it.
  Result<retainedActiveReleaseTarget> snapshotLegacyActiveRelease(const Context& ctx, std::string_view bucket,
                                                                  LeaseFence* lease);
  // The root inventory is still exactly the snapshot's.
  Status assertLegacyRootSnapshotCurrent(const Context& ctx, std::string_view bucket,
                                         std::span<const legacyReleaseSnapshotObject> objects);
  // Removes the deleted distribution's read grant from the bucket policy, leaving Deny statements only.
  Status removeRetainedBucketDistributionRead(const Context& ctx, LeaseFence* lease,
                                              const destroyPreflight& preflight);

 private:
  // Everything after the lease is taken (destroy.cpp); `consumed` is set once the bucket, and the lock
  // with it, is gone.
  Status destroyLocked(const Context& ctx, bool retainBucket, const destroyPreflight& preflight,
                       HeldReleaseMutationLease* lease, bool& consumed, DestroyResult& result);
  Status disposeCertificates(const Context& ctx, const destroyPreflight& preflight,
                             const RoutingFunctionRevalidation& revalidate, DestroyResult& result);

  SiteContext& site_;
  const config::Config& cfg_;
  Infrastructure& infra_;
  Leases& leases_;
  ReleaseStore& releases_;
};

}  // namespace vorlis::site
