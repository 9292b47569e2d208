#pragma once
// The site's routing functions that a newer code superseded: a cleanup deletes those that no
// distribution of the account associates any more, each after a fresh description, the guard's
// check and a fresh ownership check; the others are retained.

#include <set>
#include <span>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "site/api/routing_function_cleanup.hpp"
#include "site/common/mutation.hpp"
#include "site/common/site_target.hpp"
#include "site/infra/routing_function.hpp"

namespace vorlis::site {

class SiteContext;

class SupersededRoutingFunctions {
 public:
  SupersededRoutingFunctions(SiteContext& site, RoutingFunction& function);
  SupersededRoutingFunctions(const SupersededRoutingFunctions&) = delete;
  SupersededRoutingFunctions& operator=(const SupersededRoutingFunctions&) = delete;

  // The site's current-namespace functions, each proved to be the site's, sorted by name. A function
  // that bears the site's name with an ARN of another identity stops the listing.
  Result<std::vector<ownedRoutingFunction>> listOwned(const Context& ctx, const SiteTarget& site);
  // Every function ARN any distribution of the account associates with any cache behaviour.
  Result<std::set<std::string>> listAssociatedARNs(const Context& ctx);
  // Deletes the owned functions that no distribution uses, each after a fresh description, the
  // guard's check before the deletion and a fresh ownership check; the others are retained. `done`
  // holds what was handled, also when a step fails.
  Status cleanup(const Context& ctx, const SiteTarget& site, std::span<const ownedRoutingFunction> owned,
                 ChangeGuard& guard, RoutingFunctionCleanup& done);
  // The cleanup of every owned function under the mutation's lease.
  Status cleanupOwned(Mutation& mutation, RoutingFunctionCleanup& done);

 private:
  SiteContext& site_;
  const config::Config& cfg_;
  RoutingFunction& function_;
};

}  // namespace vorlis::site
