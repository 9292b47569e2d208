// The clean-up of the site's superseded routing functions (see routing_function_cleanup.hpp).

#include "site/infra/routing_function_cleanup.hpp"

#include <algorithm>

#include "core/quote.hpp"
#include "naming/naming.hpp"
#include "naming/site_names.hpp"
#include "site/common/context.hpp"

namespace vorlis::site {

// A cleanup works in two passes: listOwned collects the functions whose name, ARN and description
// agree that they are the site's, and cleanup then walks that list against one snapshot of the
// ARNs that distributions associate. A function in the snapshot is kept, one that has vanished is
// skipped, and the rest are deleted. cleanupOwned joins both passes under a mutation's lease; a
// caller with another guard can hand its own list to cleanup. The first failure ends the run, and
// `done` keeps what was recorded up to then.
SupersededRoutingFunctions::SupersededRoutingFunctions(SiteContext& site, RoutingFunction& function)
    : site_(site), cfg_(site.config()), function_(function) {}

Result<std::vector<ownedRoutingFunction>> SupersededRoutingFunctions::listOwned(const Context& ctx,
                                                                                const SiteTarget& site) {
  auto listing = site_.cloudfront().ListAllFunctions(ctx, "DEVELOPMENT");
  if (!listing) return fail(wrap("list CloudFront routing functions", listing.error()));
  std::vector<ownedRoutingFunction> owned;
  for (const aws::cloudfront::FunctionSummary& function : *listing) {
    // The name decides whether a function concerns the site at all: other names are passed over
    // silently, while from here on a mismatch is an error.
    if (!isManagedRoutingFunctionName(function.Name, cfg_.Domain)) continue;
    const std::string& arn = function.FunctionMetadata.FunctionARN;
    auto name = naming::ValidateManagedRoutingFunctionARN(site.partition().view(), site.account().view(),
                                                          cfg_.Domain, arn);
    // An ARN that fails validation, or that yields a name other than the listed one, fails the
    // whole listing instead of being skipped, so cleanupOwned deletes nothing while an identity is
    // in doubt.
    if (!name || *name != function.Name) {
      return fail(
          "refusing ambiguous CloudFront routing function {}: name or ARN is not a valid managed identity",
          quote(function.Name));
    }
    VORLIS_ASSIGN(auto described, function_.inspect(ctx, site, function.Name));
    // The function disappeared between the listing and its description, so there is nothing left
    // to clean up.
    if (!described) continue;
    owned.push_back({function.Name, arn});
  }
  std::sort(owned.begin(), owned.end(),
            [](const ownedRoutingFunction& a, const ownedRoutingFunction& b) { return a.Name < b.Name; });
  return owned;
}

Result<std::set<std::string>> SupersededRoutingFunctions::listAssociatedARNs(const Context& ctx) {
  auto distributions = site_.cloudfront().ListAllDistributions(ctx);
  if (!distributions) {
    return fail(wrap("list CloudFront distributions before routing-function cleanup", distributions.error()));
  }
  std::set<std::string> arns;
  // Behaviours often share a function; the set keeps one entry per ARN, and associations without
  // an ARN are dropped.
  auto collect = [&arns](const aws::cloudfront::CacheBehaviorSummary& behavior) {
    for (const aws::cloudfront::FunctionAssociation& association : behavior.FunctionAssociations) {
      if (!association.FunctionARN.empty()) arns.insert(association.FunctionARN);
    }
  };
  for (const aws::cloudfront::DistributionSummary& distribution : *distributions) {
    collect(distribution.DefaultCacheBehavior);
    for (const aws::cloudfront::CacheBehaviorSummary& behavior : distribution.CacheBehaviors)
      collect(behavior);
  }
  return arns;
}

Status SupersededRoutingFunctions::cleanup(const Context& ctx, const SiteTarget& site,
                                           std::span<const ownedRoutingFunction> owned, ChangeGuard& guard,
                                           RoutingFunctionCleanup& done) {
  // Read once, before the first deletion. A failed listing ends the cleanup here, because an
  // incomplete set would make a function in use look superseded.
  VORLIS_ASSIGN(const std::set<std::string> associated, listAssociatedARNs(ctx));
  for (const ownedRoutingFunction& function : owned) {
    if (associated.contains(function.ARN)) {
      done.retained.push_back(function.Name);
      continue;
    }
    VORLIS_TRY(guard.beforeRead(ctx));
    VORLIS_ASSIGN(auto described, function_.inspect(ctx, site, function.Name));
    // Already gone: it counts as neither deleted nor retained.
    if (!described) continue;
    const std::string& arn = described->FunctionSummary->FunctionMetadata.FunctionARN;
    // DeleteFunction goes by name, so this comparison ties the name to the very function that was
    // listed.
    if (arn != function.ARN) {
      return fail("refusing to delete CloudFront Function {} because its ARN changed from {} to {}",
                  function.Name, quote(function.ARN), quote(arn));
    }
    if (associated.contains(arn)) {
      done.retained.push_back(function.Name);
      continue;
    }
    // The guard comes first, then the ownership check, then the deletion, so that both checks are
    // as recent as possible when the function is removed.
    VORLIS_TRY(guard.beforeChange(
        ctx, "revalidate S3 lifecycle immediately before deleting CloudFront Function " + function.Name));
    if (auto still = function_.assertOwned(ctx, described->FunctionSummary, function.Name); !still) {
      return fail(wrap("recheck CloudFront Function ownership immediately before deletion", still.error()));
    }
    // The ETag comes from the description read in this same pass; CloudFront refuses the deletion
    // if the function was changed after it.
    if (auto deleted =
            site_.cloudfront().DeleteFunction(ctx, {.Name = function.Name, .IfMatch = described->ETag});
        !deleted) {
      return fail("delete superseded CloudFront routing function {}: {}", function.Name, deleted.error());
    }
    // Recorded only once the deletion has succeeded, so a failure on a later function leaves an
    // exact account.
    done.deleted.push_back(function.Name);
  }
  return {};
}

Status SupersededRoutingFunctions::cleanupOwned(Mutation& mutation, RoutingFunctionCleanup& done) {
  // A failed listing returns before any deletion and leaves `done` as the caller passed it.
  VORLIS_ASSIGN(const std::vector<ownedRoutingFunction> owned,
                listOwned(mutation.context(), mutation.site()));
  // The cleanup's own lease, before each description and (unnamed) before each deletion.
  class LeaseGuard final : public ChangeGuard {
   public:
    explicit LeaseGuard(Mutation& leased) : mutation_(leased) {}
    Status beforeRead(const Context&) override { return mutation_.assertOwned(); }
    Status beforeChange(const Context&, std::string_view) override { return mutation_.assertOwned(); }

   private:
    Mutation& mutation_;
  } guard(mutation);
  return cleanup(mutation.context(), mutation.site(), owned, guard, done);
}

}  // namespace vorlis::site
