// The clean-up after an administrator deploy: the site's routing functions that no distribution
// uses any more are deleted under a lease of the run's own.

#include "site/deploy/deployer.hpp"
#include "site/infra/infrastructure.hpp"
#include "site/releases/lease.hpp"

namespace vorlis::site {

Result<RoutingFunctionCleanup> Deployer::CleanupRoutingFunctions(const Context& ctx) {
  VORLIS_ASSIGN(const AccountIdentity identity, site_.accountIdentity(ctx));
  const std::string bucket = site_.bucketName(identity.accountID);
  VORLIS_TRY(infra_.assertBucketOwnership(ctx, bucket, identity.accountID));
  auto lease = leases_.acquireReleaseMutationLease(ctx, bucket);
  if (!lease)
    return fail(wrap("acquire release mutation lease before routing-function cleanup", lease.error()));
  RoutingFunctionCleanup done;
  Status cleaned = infra_.cleanupOwnedRoutingFunctions((*lease)->context(), identity.partition,
                                                       identity.accountID, lease->get(), done);
  leases_.releaseMutationLease(lease->get());
  if (!cleaned) return fail(cleaned.error());
  return done;
}

}  // namespace vorlis::site
