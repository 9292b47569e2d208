#pragma once
// The DNS look-ups of verification and inspection: where a host name leads (CNAME), the addresses it
// resolves to, and the CAA records that govern certificates for a name. The manager is given one at
// construction; in normal use it is the system's resolver.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "dns/caa.hpp"

namespace vorlis::site {

class Resolver {
 public:
  virtual ~Resolver() = default;

  /// The canonical name of `host`, following CNAMEs: the name itself when it has no CNAME (also when
  /// it does not exist); fails only when no answer could be had.
  virtual Result<std::string> lookupCNAME(const Context& ctx, std::string_view host) = 0;
  /// The addresses of `host` as text; fails when the name does not resolve.
  virtual Result<std::vector<std::string>> lookupHost(const Context& ctx, std::string_view host) = 0;
  /// The CAA records of exactly `name`, none when it has none or does not exist; fails when no answer
  /// could be had.
  virtual Result<std::vector<CAARecord>> lookupCAA(const Context& ctx, std::string_view name) = 0;
};

/// The system's resolver: the configured name servers for CNAME and CAA queries, getaddrinfo for
/// addresses.
std::shared_ptr<Resolver> systemResolver();

}  // namespace vorlis::site
