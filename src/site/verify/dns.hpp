#pragma once
// The DNS proof of HTTPS verification: every host name must reach the managed distribution. A CNAME
// to the distribution's domain proves it and a CNAME elsewhere refutes it; an apex name, which has
// no CNAME of its own (its DNS host answers with alias records), is accepted once it and the
// distribution's domain both resolve.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "site/verify/verify.hpp"

namespace vorlis::site {

using LookupCNAME = std::function<Result<std::string>(const Context&, std::string_view host)>;
using LookupHost = std::function<Result<std::vector<std::string>>(const Context&, std::string_view host)>;

// The canonical name of `host` by the system resolver, following CNAMEs: the name itself when it
// has no CNAME (also when the name does not exist); errors are failures to get an answer.
Result<std::string> systemLookupCNAME(const Context& ctx, std::string_view host);
// The addresses of `host` by the system resolver (getaddrinfo), as text.
Result<std::vector<std::string>> systemLookupHost(const Context& ctx, std::string_view host);

Status verifyHostnameTargetsDistribution(const Context& ctx, std::string_view hostname,
                                         std::string_view distributionDomain, const LookupCNAME& lookupCNAME,
                                         const LookupHost& lookupHost);

}  // namespace vorlis::site
