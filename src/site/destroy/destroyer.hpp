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
// The preflight (preflight.hpp), the bucket's deletion (bucket_teardown.hpp) and the kept bucket's
// release (retained_release.hpp) are parts of their own; the run and the CloudFront and ACM targets
// are the destroyer's.

#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "site/api/destroy_result.hpp"
#include "site/api/plan_action.hpp"
#include "site/common/context.hpp"
#include "site/common/mutation.hpp"
#include "site/common/site_target.hpp"
#include "site/destroy/bucket_teardown.hpp"
#include "site/destroy/destroy_plan.hpp"
#include "site/destroy/preflight.hpp"
#include "site/destroy/retained_release.hpp"
#include "site/infra/routing_function.hpp"

namespace vorlis::site {

class HeldMutation;
class Infrastructure;
class Leases;
class ReleaseStore;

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

class Destroyer {
 public:
  Destroyer(SiteContext& site, Infrastructure& infra, Leases& leases, ReleaseStore& releases)
      : site_(site),
        cfg_(site.config()),
        infra_(infra),
        leases_(leases),
        teardown_(site),
        preflight_(site, infra, teardown_),
        retained_(site, infra, releases, preflight_) {}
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
  // What the distribution leaves behind, in order: the superseded routing functions, the origin access
  // control, the certificates.
  Status destroyDependents(DestroyGuard& guard, const destroyPreflight& preflight, DestroyResult& result);

  // --- Targets (targets.cpp) ---------------------------------------------------------------------

  // Disables the distribution (waiting until that is deployed) and deletes it, each under the ETag just
  // read, after re-proving it and, with a kept bucket, the preserved release.
  Status destroyDistribution(DestroyGuard& guard, const destroyPreflight& preflight,
                             const RetainedReleaseGuard* retained);
  // Deletes the origin access control with the ETag just read, after re-proving it; nothing when it is
  // gone already.
  Status deleteOriginAccessControl(DestroyGuard& guard, const SiteTarget& site, std::string_view oacID);
  // Deletes one of the site's certificates unless it is in use elsewhere or no longer the site's.
  Result<CertificateDisposal> deleteOwnedCertificate(DestroyGuard& guard, std::string_view arn,
                                                     std::string_view distributionARN);
  // The bucket that did not exist at preflight still does not exist.
  Status assertBucketStillAbsent(const Context& ctx, const SiteTarget& site, std::string_view label);

  SiteContext& site_;
  const config::Config& cfg_;
  Infrastructure& infra_;
  Leases& leases_;
  BucketTeardown teardown_;
  DestroyPreflight preflight_;
  RetainedRelease retained_;
};

}  // namespace vorlis::site
