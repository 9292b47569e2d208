// Namecheap's answers: any body decodes or is refused, and the site's records merged into a decoded
// zone keep every host they do not conflict with, delete only hosts that were read, and hold every
// wanted record.
#include <algorithm>
#include <vector>

#include "core/text.hpp"
#include "fuzz_check.hpp"
#include "namecheap/hosts.hpp"
#include "namecheap/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorlis::namecheap;
  auto decoded = decodeResponse(vorlis::fuzz::text(data, size));
  if (!decoded) return 0;

  static const std::vector<vorlis::site::DNSRecord> wanted = {
      {"ALIAS", "@", "d111111abcdef8.cloudfront.net", "300", "example.com"},
      {"CNAME", "www", "d111111abcdef8.cloudfront.net", "300", "www.example.com"},
      {"CNAME", "_0123456789abcdef.www", "_fedcba9876543210.acm-validations.aws", "300", "www.example.com"},
  };
  const MergedHosts merged = merge(decoded->Hosts, wanted);
  for (const Host& host : decoded->Hosts) {
    const bool kept = std::find(merged.hosts.begin(), merged.hosts.end(), host) != merged.hosts.end();
    const bool deleted = std::any_of(merged.changes.begin(), merged.changes.end(), [&](const Change& c) {
      return c.Action == "delete" && c.Before && *c.Before == host;
    });
    FUZZ_REQUIRE(kept || deleted);
  }
  for (const Change& change : merged.changes) {
    if (change.Action != "delete") continue;
    FUZZ_REQUIRE(change.Before.has_value());
    FUZZ_REQUIRE(std::find(decoded->Hosts.begin(), decoded->Hosts.end(), *change.Before) !=
                 decoded->Hosts.end());
  }
  for (const auto& record : wanted) {
    FUZZ_REQUIRE(std::any_of(merged.hosts.begin(), merged.hosts.end(), [&](const Host& h) {
      return vorlis::text::equalsIgnoreCaseAscii(h.Name, record.Host) &&
             vorlis::text::equalsIgnoreCaseAscii(h.Type, record.Type) && sameTarget(h.Address, record.Value);
    }));
  }
  return 0;
}
