/*
 * Takes ownership of the context, then constructs the features in the order the class declares
 * them, because later ones are handed the earlier ones.
 */
#include "site/features.hpp"

#include <utility>

namespace vorlis::site {

SiteFeatures::SiteFeatures(std::unique_ptr<SiteContext> context)
    : context_(std::move(context)),
      site(*context_),
      infra(site),
      leases(site),
      releases(site, infra),
      verifier(site, infra, releases),
      deployer(site, infra, leases, releases),
      content(site, infra, leases, releases),
      inspector(site, infra, releases, content),
      destroyer(site, infra, leases, releases) {}

}  // namespace vorlis::site
