#pragma once
// Replacements for the HTTPS client and the DNS lookups of verification and inspection probes, so
// that tests can reach a local edge; unset in normal use.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "dns/caa.hpp"

namespace vorlis::aws::http {
class Client;
}

namespace vorlis::site {

// Replacements for the verification's HTTP client and DNS lookups; each unset one means the
// default (a no-redirect client with a 300 s bound per request, the system resolver).
struct VerificationOverrides {
  std::shared_ptr<aws::http::Client> httpClient;
  std::function<Result<std::string>(const Context&, std::string_view host)> lookupCNAME;
  std::function<Result<std::vector<std::string>>(const Context&, std::string_view host)> lookupHost;
  // The CAA records of exactly that name (none when it has none); used by the doctor's certificate checks.
  std::function<Result<std::vector<CAARecord>>(const Context&, std::string_view name)> lookupCAA{};
};

}  // namespace vorlis::site
