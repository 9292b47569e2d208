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
#include "site/common/mutation.hpp"
#include "site/common/site_target.hpp"
#include "site/destroy/destroy_plan.hpp"
#include "site/destroy/retained_release.hpp"
#include "site/infra/ownership.hpp"
#include "site/infra/routing_function.hpp"

namespace vorlis::site {

class HeldMutation;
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

// What the changes of the CloudFront and ACM targets run under, with a bucket and without one. With a
// bucket: the lease's token, its fence before a target is read again, and the fence, named after the
// step, right before each change. Without a bucket there is no lease to hold: the caller's token,
// nothing before a read, and the proof that the bucket is still absent before each change.
class DestroyGuard : public ChangeGuard {
 public:
  // The token the changes run under.
  virtual const Context& context() const = 0;
};

// The release a kept bucket preserved and the mutation that preserved it: the distribution's disable
// and its deletion reverify it first.
struct RetainedReleaseGuard {
  const retainedActiveReleaseTarget& target;
  Mutation& mutation;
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

 private:
  // --- Execution (destroy.cpp) -------------------------------------------------------------------

  // The guard of a site without a bucket: the bucket still absent before every change.
  class AbsentBucketGuard;

  // Everything after the lease is taken on the existing bucket (destroy.cpp); the lease is given up
  // without a release once the bucket, and the lock with it, is gone.
  Status destroyLocked(HeldMutation& held, bool retainBucket, const destroyPreflight& preflight,
                       DestroyResult& result);
  // The same without a bucket, and so without a lease.
  Status destroyWithoutBucket(const Context& ctx, const destroyPreflight& preflight, DestroyResult& result);
  // The site's routing functions that no distribution uses, deleted under the guard.
  Status cleanupRoutingFunctions(DestroyGuard& guard, const destroyPreflight& preflight,
                                 DestroyResult& result);
  Status disposeCertificates(DestroyGuard& guard, const destroyPreflight& preflight, DestroyResult& result);

  // --- Preflight (preflight.cpp) -----------------------------------------------------------------

  // Finds and proves every target; reads only.
  Result<destroyPreflight> preflightDestroy(const Context& ctx, const SiteTarget& site, bool retainBucket);
  // The distribution's configuration and ETag read afresh and proved the site's; `label` names the
  // moment in a failure ("immediately before disable").
  Result<aws::cloudfront::GetDistributionConfigOutput> refreshOwnedDistributionConfig(
      const Context& ctx, const SiteTarget& site,
      const std::optional<aws::cloudfront::DistributionSummary>& summary, std::string_view label);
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
  Result<std::string> destroyBucketPolicyDistributionID(const Context& ctx, const SiteTarget& site);

  // --- Targets (targets.cpp) ---------------------------------------------------------------------

  // Disables the distribution (waiting until that is deployed) and deletes it, each under the ETag just
  // read, after re-proving it and, with a kept bucket, the preserved release.
  Status destroyDistribution(DestroyGuard& guard, const destroyPreflight& preflight,
                             const RetainedReleaseGuard* retained);
  // Deletes the origin access control with the ETag just read, after re-proving it; nothing when it is
  // gone already.
  Status deleteOriginAccessControl(DestroyGuard& guard, const SiteTarget& site, std::string_view oacID);
  // Deletes one of the site's certificates unless it is in use elsewhere or no longer the site's.
  Result<CertificateDisposal> deleteOwnedDestroyCertificate(DestroyGuard& guard, std::string_view arn,
                                                            std::string_view distributionARN);
  // The bucket that did not exist at preflight still does not exist.
  Status assertDestroyBucketStillAbsent(const Context& ctx, const SiteTarget& site, std::string_view label);

  // --- Bucket deletion (bucket_teardown.cpp) -----------------------------------------------------

  // Deletes every ordinary version, then the marker and lock versions, then the bucket. A failed final
  // step writes the ownership marker back.
  Status emptyAndDeleteBucket(HeldMutation& held);
  // Deletes, one fenced request each, every version and delete marker except those of the marker and
  // the lock, pass after pass until a pass finds nothing.
  Status drainOrdinaryBucketVersions(Mutation& mutation);
  Result<finalControlVersions> collectFinalControlVersions(HeldMutation& held);
  // The final deletions of object versions, under a token of their own (the lease's may have ended).
  Status deleteBucketVersionRefs(const Context& ctx, const SiteTarget& site,
                                 std::span<const bucketVersionRef> refs);
  // The lock is still exactly the version this holder wrote; the heartbeat must have stopped.
  Status assertDestroyLeaseCurrent(const Context& ctx, const HeldReleaseMutationLease& lease);
  // Writes the marker back into a bucket whose deletion failed; true when the bucket turned out gone.
  Result<bool> restoreBucketOwnershipMarkerAfterDestroyFailure(const Context& ctx, const SiteTarget& site,
                                                               const BucketOwnership& marker);

  // --- A bucket deletion stopped after its marker went (interrupted_teardown.cpp) -----------------

  // The bucket has no ownership marker, carries the site's ownership tags, and holds nothing but
  // versions of the marker and lock keys: the state a destroy leaves when it stops between deleting
  // the marker and deleting the bucket.
  Result<bool> bucketAwaitsFinalDeletion(const Context& ctx, const SiteTarget& site);
  // Deletes what is left of such a bucket, and the bucket, after proving that state again. No lease
  // can be taken on it; it runs under a token of its own.
  Status finishInterruptedBucketDeletion(const Context& ctx, const SiteTarget& site);

  // --- Kept bucket (retained_release.cpp, root_snapshot.cpp) ------------------------------------

  // Preserves the release the distribution serves and records it as active in the lifecycle record.
  Result<retainedActiveReleaseTarget> persistRetainedActiveRelease(Mutation& mutation,
                                                                   const destroyPreflight& preflight);
  // The distribution configuration, the record, the release and (root layout) the root inventory are
  // still exactly the preserved target.
  Status assertPersistedRetainedDistributionTarget(const aws::cloudfront::DistributionConfig& config,
                                                   const RetainedReleaseGuard& retained);
  // Copies the root objects, each exactly at the version inspected, into a release of their own (or
  // reuses one that describes the same content) and verifies it.
  Result<retainedActiveReleaseTarget> snapshotLegacyActiveRelease(Mutation& mutation);
  // The root inventory is still exactly the snapshot's.
  Status assertLegacyRootSnapshotCurrent(const Context& ctx, const SiteTarget& site,
                                         std::span<const legacyReleaseSnapshotObject> objects);
  // Removes the deleted distribution's read grant from the bucket policy, leaving Deny statements only.
  Status removeRetainedBucketDistributionRead(Mutation& mutation, const destroyPreflight& preflight);

  SiteContext& site_;
  const config::Config& cfg_;
  Infrastructure& infra_;
  Leases& leases_;
  ReleaseStore& releases_;
};

}  // namespace vorlis::site
