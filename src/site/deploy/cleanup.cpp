// The clean-up after an administrator deploy: the site's routing functions that no distribution
// uses any more are deleted under a lease of the run's own.

#include "site/deploy/deployer.hpp"
#include "site/infra/infrastructure.hpp"
#include "site/releases/lease.hpp"

namespace vorlis::site {

Result<RoutingFunctionCleanup> Deployer::CleanupRoutingFunctions(const Context& ctx) {
  VORLIS_ASSIGN(const SiteTarget site, site_.resolveTarget(ctx));
  VORLIS_TRY(infra_.bucket.prove(ctx, site));
  auto held = leases_.acquireReleaseMutationLease(ctx, site);
  if (!held)
    return fail(wrap("acquire release mutation lease before routing-function cleanup", held.error()));
  RoutingFunctionCleanup done;
  Status cleaned = infra_.supersededFunctions.cleanupOwned(held->mutation(), done);
  held->release();
  if (!cleaned) return fail(cleaned.error());
  return done;
}

}  // namespace vorlis::site
