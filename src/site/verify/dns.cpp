// The DNS proof of HTTPS verification (see verify_dns.hpp).

#include "site/verify/dns.hpp"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>

#include <cstring>
#include <optional>

#include "dns/records.hpp"

namespace vorlis::site {

namespace {

// CNAME chains longer than this are not followed further.
constexpr int kMaxCNAMEHops = 8;

// The CNAME target of `name`, nullopt when it has none (or does not exist).
Result<std::optional<std::string>> queryCNAME(res_state state, const std::string& name) {
  unsigned char answer[NS_PACKETSZ * 4];
  const int length = res_nquery(state, name.c_str(), ns_c_in, ns_t_cname, answer, sizeof answer);
  if (length < 0) {
    if (state->res_h_errno == HOST_NOT_FOUND || state->res_h_errno == NO_DATA) return std::nullopt;
    return fail("lookup CNAME of {}: {}", name, hstrerror(state->res_h_errno));
  }
  ns_msg message;
  if (ns_initparse(answer, length, &message) != 0) return fail("lookup CNAME of {}: malformed answer", name);
  for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) != 0) {
      return fail("lookup CNAME of {}: malformed answer", name);
    }
    if (ns_rr_type(record) != ns_t_cname) continue;
    char target[NS_MAXDNAME];
    if (ns_name_uncompress(ns_msg_base(message), ns_msg_end(message), ns_rr_rdata(record), target,
                           sizeof target) < 0) {
      return fail("lookup CNAME of {}: malformed answer", name);
    }
    return std::optional<std::string>(target);
  }
  return std::nullopt;
}

std::string errorText(const Error* err) {
  return err == nullptr ? "<nil>" : err->message();
}

}  // namespace

Result<std::string> systemLookupCNAME(const Context& ctx, std::string_view host) {
  VORLIS_TRY(ctx.check());
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) return fail("lookup CNAME of {}: resolver unavailable", host);
  std::string name(host);
  Result<std::string> result = name;
  for (int hop = 0; hop < kMaxCNAMEHops; ++hop) {
    auto target = queryCNAME(&state, name);
    if (!target) {
      result = fail(target.error());
      break;
    }
    if (!*target) break;
    name = **target;
    result = name;
    if (auto done = ctx.check(); !done) {
      result = fail(done.error());
      break;
    }
  }
  res_nclose(&state);
  return result;
}

Result<std::vector<std::string>> systemLookupHost(const Context& ctx, std::string_view host) {
  VORLIS_TRY(ctx.check());
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string name(host);
  if (const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found); rc != 0) {
    return fail("lookup {}: {}", host, gai_strerror(rc));
  }
  std::vector<std::string> addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {0};
    const void* raw =
        a->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr);
    if (inet_ntop(a->ai_family, raw, text, sizeof text) != nullptr) addresses.emplace_back(text);
  }
  freeaddrinfo(found);
  return addresses;
}

Status verifyHostnameTargetsDistribution(const Context& ctx, std::string_view hostname,
                                         std::string_view distributionDomain, const LookupCNAME& lookupCNAME,
                                         const LookupHost& lookupHost) {
  auto canonical = lookupCNAME(ctx, hostname);
  const DNSTargetMatch match =
      dnsTargetsDistribution(hostname, canonical ? std::string_view(*canonical) : "", distributionDomain);
  if (match.known) {
    if (match.matches) return {};
    return fail("hostname {} does not CNAME to managed CloudFront distribution {}", hostname,
                distributionDomain);
  }
  auto hostAddresses = lookupHost(ctx, hostname);
  auto distributionAddresses = lookupHost(ctx, distributionDomain);
  if (!hostAddresses || !distributionAddresses) {
    return fail(
        "prove hostname {} targets managed CloudFront distribution: CNAME lookup: {}; hostname addresses: "
        "{}; distribution addresses: {}",
        hostname, errorText(canonical ? nullptr : &canonical.error()),
        errorText(hostAddresses ? nullptr : &hostAddresses.error()),
        errorText(distributionAddresses ? nullptr : &distributionAddresses.error()));
  }
  if (hostAddresses->empty() || distributionAddresses->empty()) {
    return fail("hostname {} or managed CloudFront distribution {} returned no addresses", hostname,
                distributionDomain);
  }
  return {};
}

}  // namespace vorlis::site
