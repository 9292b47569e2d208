// The merge of the site's records into a Namecheap zone (see hosts.hpp).

#include "namecheap/hosts.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/text.hpp"

namespace vorlis::namecheap {

namespace {

// Goes through unsigned char because std::toupper is undefined for a negative char, which a byte
// above 0x7F can be.
std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// Types that make a name resolve to an address (or a redirect) and so exclude one another.
constexpr std::array<std::string_view, 7> kAddressLikeTypes = {"A",   "AAAA",   "ALIAS", "CNAME",
                                                               "URL", "URL301", "FRAME"};

// An exact, case-sensitive search: the table is upper case, so the caller must pass an upper-cased
// type.
bool addressLike(std::string_view type) {
  return std::find(kAddressLikeTypes.begin(), kAddressLikeTypes.end(), type) != kAddressLikeTypes.end();
}

std::string_view withoutTrailingDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

}  // namespace

// Both types are upper-cased first, so "cname" from either side still matches. A against AAAA
// conflicts through the address-like table, TXT against CNAME through the CNAME rule, while MX
// against TXT do not conflict and can share a name.
bool conflicts(std::string_view existingType, std::string_view wantedType) {
  const std::string existing = upper(existingType);
  const std::string wanted = upper(wantedType);
  if (existing == wanted) return true;
  if (existing == "CNAME" || wanted == "CNAME") return true;
  return addressLike(existing) && addressLike(wanted);
}

bool sameTarget(std::string_view a, std::string_view b) {
  return text::equalsIgnoreCaseAscii(withoutTrailingDot(a), withoutTrailingDot(b));
}

// The number in a minutes-worded value is not read: "30 min" gives "300", while "1800" comes back
// as "1800".
std::string normalizeTTL(std::string_view ttl) {
  if (ttl.empty() || text::equalsIgnoreCaseAscii(ttl, "automatic") ||
      ttl.find("min") != std::string_view::npos) {
    return "300";
  }
  return std::string(ttl);
}

MergedHosts merge(std::span<const Host> current, std::span<const site::DNSRecord> wanted) {
  MergedHosts out;
  // Works on a copy that each wanted record rewrites in turn, so a later record is merged into the
  // result of the earlier ones, not into `current`.
  std::vector<Host> work(current.begin(), current.end());
  for (const site::DNSRecord& record : wanted) {
    Host want;
    want.Name = record.Host;
    want.Type = record.Type;
    want.Address = record.Value;
    want.TTL = normalizeTTL(record.TTL);
    std::vector<Host> next;
    next.reserve(work.size() + 1);
    bool present = false;
    for (Host& host : work) {
      // The order of these tests matters. Conflicts is also true for equal types, so the
      // equal-target test has to come first or a host that is already right would be deleted and
      // added again.
      if (!text::equalsIgnoreCaseAscii(host.Name, want.Name)) {
        next.push_back(std::move(host));
      } else if (text::equalsIgnoreCaseAscii(host.Type, want.Type) &&
                 sameTarget(host.Address, want.Address)) {
        // The loop goes on after a match, because other hosts of this name may still conflict and
        // have to go.
        present = true;
        next.push_back(std::move(host));
      } else if (conflicts(host.Type, want.Type)) {
        out.changes.push_back({.Action = "delete", .Before = std::move(host), .After = std::nullopt});
      } else {
        next.push_back(std::move(host));
      }
    }
    // Reached with every conflicting host already dropped. MXPref, Flag and Tag of the added host
    // stay empty, as the wanted record fills only four fields.
    if (!present) {
      out.changes.push_back({.Action = "add", .Before = std::nullopt, .After = want});
      next.push_back(want);
    }
    work = std::move(next);
  }
  // Stable, so hosts that share name and type, such as several untouched MX records, keep their
  // relative order.
  std::stable_sort(work.begin(), work.end(), [](const Host& a, const Host& b) {
    if (a.Name != b.Name) return a.Name < b.Name;
    return a.Type < b.Type;
  });
  out.hosts = std::move(work);
  return out;
}

// Sorting copies instead of comparing sets makes duplicates count: x, x, y differs from x, y, y
// although the sizes and the distinct hosts agree.
bool sameHostSnapshot(std::span<const Host> a, std::span<const Host> b) {
  if (a.size() != b.size()) return false;
  std::vector<Host> left(a.begin(), a.end());
  std::vector<Host> right(b.begin(), b.end());
  std::sort(left.begin(), left.end());
  std::sort(right.begin(), right.end());
  return left == right;
}

bool sameZoneSnapshot(const ZoneHosts& a, const ZoneHosts& b) {
  return a.EmailType == b.EmailType && sameHostSnapshot(a.Hosts, b.Hosts);
}

}  // namespace vorlis::namecheap
