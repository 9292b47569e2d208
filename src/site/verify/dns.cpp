// The DNS proof of HTTPS verification (see verify_dns.hpp).

#include "site/verify/dns.hpp"

#include "dns/records.hpp"

namespace vorlis::site {

namespace {

// Lets one message report several lookups: a lookup that succeeded passes null and prints as
// "<nil>".
std::string errorText(const Error* err) {
  return err == nullptr ? "<nil>" : err->message();
}

}  // namespace

Status verifyHostnameTargetsDistribution(const Context& ctx, std::string_view hostname,
                                         std::string_view distributionDomain, Resolver& resolver) {
  auto canonical = resolver.lookupCNAME(ctx, hostname);
  // A failed CNAME lookup goes in as an empty target instead of ending the proof, since an apex
  // name has no CNAME; its error is shown only if an address lookup fails too.
  const DNSTargetMatch match =
      dnsTargetsDistribution(hostname, canonical ? std::string_view(*canonical) : "", distributionDomain);
  // A known match settles the proof either way without any address lookup.
  if (match.known) {
    if (match.matches) return {};
    return fail("hostname {} does not CNAME to managed CloudFront distribution {}", hostname,
                distributionDomain);
  }
  // Both lookups run before either is judged, so that the error can give both outcomes.
  auto hostAddresses = resolver.lookupHost(ctx, hostname);
  auto distributionAddresses = resolver.lookupHost(ctx, distributionDomain);
  if (!hostAddresses || !distributionAddresses) {
    return fail(
        "prove hostname {} targets managed CloudFront distribution: CNAME lookup: {}; hostname addresses: "
        "{}; distribution addresses: {}",
        hostname, errorText(canonical ? nullptr : &canonical.error()),
        errorText(hostAddresses ? nullptr : &hostAddresses.error()),
        errorText(distributionAddresses ? nullptr : &distributionAddresses.error()));
  }
  // A successful lookup may still hold an empty list, which proves nothing.
  if (hostAddresses->empty() || distributionAddresses->empty()) {
    return fail("hostname {} or managed CloudFront distribution {} returned no addresses", hostname,
                distributionDomain);
  }
  return {};
}

}  // namespace vorlis::site
