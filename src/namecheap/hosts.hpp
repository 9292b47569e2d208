#pragma once
// The records of a Namecheap zone and the merge of the site's records into them. Namecheap can only
// read a zone's whole host list and replace it whole, so the wanted records are merged into the list
// as read: a host that conflicts with a wanted record (same name and type, a CNAME on either side,
// or two address-like types) is removed, an equal one is kept as it is (its TTL too), and every
// other host survives untouched. Everything here is pure.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dns/records.hpp"

namespace vorlis::namecheap {

// One record of a zone, as Namecheap's API names its fields.
struct Host {
  std::string Name{};  // the host label, "@" for the apex
  std::string Type{};
  std::string Address{};
  std::string MXPref{};
  std::string TTL{};
  std::string Flag{};
  std::string Tag{};

  friend bool operator==(const Host&, const Host&) = default;
  friend auto operator<=>(const Host&, const Host&) = default;
};

// One planned change: "delete" of an existing host (`Before`) or "add" of a new one (`After`).
struct Change {
  std::string Action{};
  std::optional<Host> Before{};
  std::optional<Host> After{};

  friend bool operator==(const Change&, const Change&) = default;
};

// A zone as getHosts reads it: its hosts and its mail setting. Namecheap keeps a zone's MX records
// only while its EmailType is "MX", and a setHosts without EmailType changes the setting, so a
// rewrite of the hosts sends the setting back as it was read.
struct ZoneHosts {
  std::vector<Host> Hosts{};
  std::string EmailType{};  // DomainDNSGetHostsResult@EmailType; empty when the answer has none

  friend bool operator==(const ZoneHosts&, const ZoneHosts&) = default;
};

struct MergedHosts {
  std::vector<Host> hosts{};  // sorted by name, then type (byte order), stable
  std::vector<Change> changes{};
};

// Whether an existing record of `existingType` must go to make room for one of `wantedType`.
bool conflicts(std::string_view existingType, std::string_view wantedType);
// Equal targets, ignoring letter case and one trailing dot on each side.
bool sameTarget(std::string_view a, std::string_view b);
// "300" for an empty, "automatic" or minutes-worded TTL; any other value unchanged.
std::string normalizeTTL(std::string_view ttl);

// The wanted records merged into the current hosts, with the changes in the order they were decided.
MergedHosts merge(std::span<const Host> current, std::span<const site::DNSRecord> wanted);

// The same hosts in any order: equal counts, and equal in all fields once both are sorted.
bool sameHostSnapshot(std::span<const Host> a, std::span<const Host> b);
// The same zone: the same mail setting and the same hosts in any order.
bool sameZoneSnapshot(const ZoneHosts& a, const ZoneHosts& b);

}  // namespace vorlis::namecheap
