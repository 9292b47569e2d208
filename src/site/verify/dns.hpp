#pragma once
// The DNS proof of HTTPS verification: every host name must reach the managed distribution. A CNAME
// to the distribution's domain proves it and a CNAME elsewhere refutes it; an apex name, which has
// no CNAME of its own (its DNS host answers with alias records), is accepted once it and the
// distribution's domain both resolve.

#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "site/api/resolver.hpp"

namespace vorlis::site {

Status verifyHostnameTargetsDistribution(const Context& ctx, std::string_view hostname,
                                         std::string_view distributionDomain, Resolver& resolver);

}  // namespace vorlis::site
