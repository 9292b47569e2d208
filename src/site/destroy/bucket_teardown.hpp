#pragma once
// Deleting the site bucket (bucket_teardown.cpp): every ordinary version and delete marker first, one
// fenced request each; then, with the heartbeat stopped so that nothing writes the lock again, the
// versions of the ownership marker and of the lock; then the bucket. Until the marker goes, a run that
// stops leaves a bucket that still proves its ownership; a final step that fails writes the marker
// back. A deletion that stopped after the marker went is recognised and finished
// (interrupted_teardown.cpp).

#include <span>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "site/common/context.hpp"
#include "site/common/mutation.hpp"
#include "site/common/site_target.hpp"
#include "site/destroy/destroy_plan.hpp"
#include "site/infra/ownership.hpp"

namespace vorlis::site {

class HeldMutation;
class HeldReleaseMutationLease;

// The versions of the two control objects that a bucket deletion removes last.
struct finalControlVersions {
  std::vector<bucketVersionRef> marker;
  std::vector<bucketVersionRef> lock;
};

class BucketTeardown {
 public:
  explicit BucketTeardown(SiteContext& site) : site_(site), cfg_(site.config()) {}
  BucketTeardown(const BucketTeardown&) = delete;
  BucketTeardown& operator=(const BucketTeardown&) = delete;

  // Deletes every ordinary version, then the marker and lock versions, then the bucket. A failed final
  // step writes the ownership marker back.
  Status emptyAndDelete(HeldMutation& held);
  // The bucket has no ownership marker, carries the site's ownership tags, and holds nothing but
  // versions of the marker and lock keys: the state a destroy leaves when it stops between deleting
  // the marker and deleting the bucket.
  Result<bool> awaitsFinalDeletion(const Context& ctx, const SiteTarget& site);
  // Deletes what is left of such a bucket, and the bucket, after proving that state again. No lease
  // can be taken on it; it runs under a token of its own.
  Status finishInterrupted(const Context& ctx, const SiteTarget& site);

 private:
  // Deletes, one fenced request each, every version and delete marker except those of the marker and
  // the lock, pass after pass until a pass finds nothing.
  Status drainOrdinaryVersions(Mutation& mutation);
  Result<finalControlVersions> collectFinalControlVersions(HeldMutation& held);
  // The final deletions of object versions, under a token of their own (the lease's may have ended).
  Status deleteVersionRefs(const Context& ctx, const SiteTarget& site,
                           std::span<const bucketVersionRef> refs);
  // The lock is still exactly the version this holder wrote; the heartbeat must have stopped.
  Status assertLeaseCurrent(const Context& ctx, const HeldReleaseMutationLease& lease);
  // Writes the marker back into a bucket whose deletion failed; true when the bucket turned out gone.
  Result<bool> restoreOwnershipMarker(const Context& ctx, const SiteTarget& site,
                                      const BucketOwnership& marker);

  SiteContext& site_;
  const config::Config& cfg_;
};

}  // namespace vorlis::site
