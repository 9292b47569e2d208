/*
 * Finds the registrable zone of a name through libpsl and builds on it the host labels, records
 * and target checks for DNS. `dnsZone` is the base of the rest: `zoneOrSelf` hides its failure for
 * callers that need some answer, while `validatedNamecheapRecordHost` passes the failure on. Zones
 * come back in lower case, so names are compared with them in that form.
 */
#include "dns/records.hpp"

#include <libpsl.h>

#include <cctype>

#include "core/quote.hpp"
#include "core/text.hpp"

namespace vorlis::site {

namespace {

// The list in use: the system's current copy when present, else the one built into libpsl. Loaded
// once and read-only afterwards.
const psl_ctx_t* publicSuffixList() {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return list;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view trim(std::string_view s) {
  // The cast matters because `std::isspace` is undefined for negative values other than EOF.
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
    s.remove_suffix(1);
  return s;
}

// The zone, or the name itself when the zone cannot be determined.
std::string zoneOrSelf(const std::string& name) {
  // A name whose zone is unknown counts as its own zone, so `siteDNSRecord` treats it as an apex
  // and `namecheapHost` gives "@" for it.
  auto zone = dnsZone(name);
  return zone ? *zone : name;
}

}  // namespace

Result<std::string> dnsZone(std::string_view name) {
  std::string n = text::lowerAscii(name);
  if (n.empty() || n.front() == '.' || n.back() == '.' || n.find("..") != std::string::npos) {
    return fail("cannot determine the DNS zone of {}: empty label in domain", quote(n));
  }
  const psl_ctx_t* list = publicSuffixList();
  if (list == nullptr) return fail("cannot determine the DNS zone of {}: no public suffix list", quote(n));
  // The result points into `n`, so it is copied into a string before `n` goes out of scope.
  const char* registrable = psl_registrable_domain(list, n.c_str());
  if (registrable == nullptr) {
    return fail("cannot determine the DNS zone of {}: it is a public suffix", quote(n));
  }
  return std::string(registrable);
}

std::string normalizeDNSName(std::string_view name) {
  std::string n = text::lowerAscii(trim(name));
  if (!n.empty() && n.back() == '.') n.pop_back();
  return n;
}

DNSRecord siteDNSRecord(std::string_view hostName, std::string_view target) {
  std::string host(hostName);
  std::string zone = zoneOrSelf(host);
  DNSRecord record;
  // A zone apex cannot hold a CNAME beside its SOA and NS records, hence the ALIAS type there.
  if (host == zone) {
    record.Type = "ALIAS";
    record.Host = "@";
    record.TTL = "5 min";
  } else {
    record.Type = "CNAME";
    record.Host = endsWith(host, "." + zone) ? host.substr(0, host.size() - zone.size() - 1) : host;
    record.TTL = "Automatic";
  }
  record.Value = std::string(target);
  record.Domain = host;
  return record;
}

std::string namecheapHost(std::string_view recordName, std::string_view domain) {
  std::string name = text::lowerAscii(trim(recordName));
  if (!name.empty() && name.back() == '.') name.pop_back();
  std::string zone = zoneOrSelf(std::string(domain));
  if (name == zone) return "@";
  // The leading dot makes the match stop at a label boundary, so "badexample.com" is not taken to
  // lie in "example.com".
  if (endsWith(name, "." + zone)) return name.substr(0, name.size() - zone.size() - 1);
  return name;
}

Result<std::string> validatedNamecheapRecordHost(std::string_view recordName, std::string_view domain) {
  std::string d = normalizeDNSName(domain);
  auto zone = dnsZone(d);
  if (!zone) return fail(errorf("determine Namecheap DNS zone for {}: {}", d, zone.error()));
  std::string name = normalizeDNSName(recordName);
  // `namecheapHost` would return a name outside the zone unchanged, as if it were a host label, so
  // such names are refused first.
  if (name != *zone && !endsWith(name, "." + *zone)) {
    return fail("refusing ACM validation record {} because it is outside the selected Namecheap zone {}",
                quote(name), quote(*zone));
  }
  return namecheapHost(name, d);
}

DNSTargetMatch dnsTargetsDistribution(std::string_view hostName, std::string_view canonicalName,
                                      std::string_view distributionDomain) {
  std::string host = normalizeDNSName(hostName);
  std::string canonical = normalizeDNSName(canonicalName);
  std::string target = normalizeDNSName(distributionDomain);
  if (target.empty()) return {false, false};
  // A canonical name that differs from the host shows that a CNAME was followed, so comparing it
  // with the target settles the answer.
  if (!canonical.empty() && canonical != host) return {canonical == target, true};
  auto zone = dnsZone(host);
  // Below the apex, a missing CNAME proves that the host does not point at the target. At the apex
  // an ALIAS is answered with addresses and leaves no canonical name, so the result stays unknown,
  // as it does when the zone cannot be found.
  if (zone && *zone != host) return {false, true};
  return {false, false};
}

}  // namespace vorlis::site
