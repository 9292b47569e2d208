#pragma once
// The DNS records the site needs at its DNS host (the zone lives outside AWS), the zone of a name by
// the Public Suffix List, and the test of whether a name's DNS already reaches the distribution.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorlis::site {

struct DNSRecord {
  std::string Type;    // "CNAME" or "ALIAS"
  std::string Host;    // "@" for the zone apex, else the name without the zone
  std::string Value;   // the target, without a trailing dot
  std::string TTL;     // as the DNS host shows or accepts it
  std::string Domain;  // the host name or validated name the record serves

  friend bool operator==(const DNSRecord&, const DNSRecord&) = default;
};

// The registrable domain of `name`: its public suffix plus one label. Both the ICANN and the
// private sections of the list count, as a name registered under a privately run suffix
// ("example.uk.com") is a zone of its own at the DNS host. Fails for a public suffix itself and
// for malformed names.
Result<std::string> dnsZone(std::string_view name);

// Trimmed, lower-cased, without one trailing dot.
std::string normalizeDNSName(std::string_view name);

DNSRecord siteDNSRecord(std::string_view hostName, std::string_view target);
std::string namecheapHost(std::string_view recordName, std::string_view domain);
Result<std::string> validatedNamecheapRecordHost(std::string_view recordName, std::string_view domain);

struct DNSTargetMatch {
  bool matches = false;
  bool known = false;
};
DNSTargetMatch dnsTargetsDistribution(std::string_view hostName, std::string_view canonicalName,
                                      std::string_view distributionDomain);

}  // namespace vorlis::site
