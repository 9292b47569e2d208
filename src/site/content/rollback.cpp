// Rollback: re-activating a complete, intact release under the lease, once the bucket is proved to
// be the same incarnation that was read before the lease was taken.

#include <string>

#include "core/quote.hpp"
#include "site/content/content_updates.hpp"
#include "site/infra/infrastructure.hpp"
#include "site/infra/ownership.hpp"
#include "site/releases/lease.hpp"
#include "site/releases/release_store.hpp"

namespace vorlis::site {

Result<RollbackResult> ContentUpdates::Rollback(const Context& ctx, std::string_view id) {
  if (auto valid = validateReleaseID(id); !valid) {
    return fail("invalid release ID {}: {}", quote(id), valid.error());
  }
  VORLIS_ASSIGN(const SiteTarget site, site_.resolveTarget(ctx));
  auto proven = ProveSiteOwnership(ctx, site_.s3(), site, cfg_.Domain);
  if (!proven) return fail(wrap("validate S3 bucket ownership before rollback", proven.error()));

  VORLIS_ASSIGN(HeldMutation held, leases_.acquireReleaseMutationLease(ctx, site));
  Mutation& mutation = held.mutation();
  const Context& work = mutation.context();
  // Only a complete release whose objects match its manifest byte for byte can be activated.
  VORLIS_ASSIGN(const releaseManifest release, releases_.manifests.readVerified(mutation, id));
  // The bucket is still the incarnation that was proved before the lease was taken.
  VORLIS_TRY(infra_.bucket.revalidate(work, site, proven->ownershipID(), "rollback activation"));
  VORLIS_ASSIGN(const activeReleaseMutationTarget target, releases_.activation.mutationTarget(work, site));
  VORLIS_ASSIGN(const ReleaseActivation activation,
                releases_.activation.activate(mutation, release.Prefix, target));
  if (activation.DistributionID.empty()) return fail("CloudFront distribution does not exist");
  RollbackResult rolledBack{.InvalidationID = activation.InvalidationID,
                            .Release = releaseFromManifest(release)};
  rolledBack.Release.Active = true;
  return rolledBack;
}

}  // namespace vorlis::site
