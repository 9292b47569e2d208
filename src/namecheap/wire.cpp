// The wire form of Namecheap's XML API (see wire.hpp).

#include "namecheap/wire.hpp"

#include <arpa/inet.h>
#include <libpsl.h>

#include <cctype>
#include <pugixml.hpp>

#include "core/flags.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"

namespace vorlis::namecheap {

namespace {

bool unreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~';
}

// Works on unsigned bytes so that c >> 4 stays within 0 to 15 as an index into kHex. "&" becomes
// "%26" and "=" becomes "%3D", so a value cannot break up the key=value pairs; a two-byte UTF-8
// character such as C3 A9 becomes "%C3%A9".
void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
}

// An element's name without a namespace prefix: answers are matched by local names, as XML
// readers that ignore namespaces match them.
std::string_view localName(const pugi::xml_node& node) {
  // The view points into the parsed document and is valid only as long as that document lives.
  // "nc:host" gives "host".
  std::string_view name = node.name();
  if (auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

// Returns the first attribute whose local name matches. A missing attribute and an empty one both
// give an empty view, so callers cannot tell them apart.
std::string_view attribute(const pugi::xml_node& node, std::string_view name) {
  for (const pugi::xml_attribute& a : node.attributes()) {
    std::string_view attributeName = a.name();
    if (auto colon = attributeName.find(':'); colon != std::string_view::npos) {
      attributeName.remove_prefix(colon + 1);
    }
    if (attributeName == name) return a.value();
  }
  return {};
}

// Visits direct children only, not deeper descendants, so nested calls spell out an exact path
// through the answer.
template <class Visit>
void forEachChild(const pugi::xml_node& node, std::string_view name, Visit visit) {
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() == pugi::node_element && localName(child) == name) visit(child);
  }
}

// The list in use: the system's current copy when present, else the one built into libpsl.
const psl_ctx_t* publicSuffixList() {
  // Loaded once, on first use, and kept until the process ends; the initialisation of a
  // function-local static is thread-safe. The result may still be null, which splitDomain checks.
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return list;
}

// Judges the text alone and resolves nothing: apart from "localhost", a host has to be a literal
// address to pass.
bool isLoopbackHost(std::string host) {
  host = text::lowerAscii(host);
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // An IPv4 loopback address written in IPv6's mapped form.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

struct ParsedEndpoint {
  std::string scheme;
  std::string host;  // without port and brackets
};

// The scheme and host of an absolute URL; nullopt when the text is not one.
std::optional<ParsedEndpoint> parseAbsoluteURL(std::string_view url) {
  // Spaces, control characters and DEL are refused anywhere in the text before it is taken apart.
  for (unsigned char c : url) {
    if (c <= ' ' || c == 0x7f) return std::nullopt;
  }
  const std::size_t sep = url.find("://");
  // A separator at position 0 would mean an empty scheme, and front() below needs at least one
  // character.
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  ParsedEndpoint out;
  out.scheme = text::lowerAscii(url.substr(0, sep));
  if (std::isalpha(static_cast<unsigned char>(out.scheme.front())) == 0) return std::nullopt;
  for (char c : out.scheme) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // Bracketed IPv6 hosts are handled apart because their own colons would be mistaken for the port
  // separator: "[::1]:8443" gives "::1".
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(authority.substr(1, close - 1));
  } else {
    // Without a colon rfind gives npos and the whole authority is the host; "localhost:8080" gives
    // "localhost". The port itself is not checked.
    out.host = std::string(authority.substr(0, authority.rfind(':')));
  }
  return out;
}

}  // namespace

// The order comes from the map. For example a = "1 2" and b = "x&y" give "a=1+2&b=x%26y"; no
// parameters give an empty string.
std::string encodeForm(const Parameters& parameters) {
  std::string out;
  for (const auto& [key, value] : parameters) {
    if (!out.empty()) out.push_back('&');
    appendEscaped(out, key);
    out.push_back('=');
    appendEscaped(out, value);
  }
  return out;
}

// Success means only that the XML could be read: an answer that reports errors decodes too, and
// the caller has to look at Status and Errors. All values are copied into strings, since the
// document is gone on return.
Result<APIResponse> decodeResponse(std::string_view body) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size());
  if (!parsed) return fail("{}", parsed.description());
  const pugi::xml_node root = doc.document_element();
  if (!root) return fail("no root element");

  APIResponse out;
  out.Status = attribute(root, "Status");
  forEachChild(root, "Errors", [&](const pugi::xml_node& errors) {
    forEachChild(errors, "Error", [&](const pugi::xml_node& error) {
      out.Errors.push_back({std::string(attribute(error, "Number")), error.text().get()});
    });
  });
  forEachChild(root, "CommandResponse", [&](const pugi::xml_node& command) {
    forEachChild(command, "DomainDNSGetHostsResult", [&](const pugi::xml_node& result) {
      out.EmailType = attribute(result, "EmailType");
      forEachChild(result, "host", [&](const pugi::xml_node& host) {
        out.Hosts.push_back({.Name = std::string(attribute(host, "Name")),
                             .Type = std::string(attribute(host, "Type")),
                             .Address = std::string(attribute(host, "Address")),
                             .MXPref = std::string(attribute(host, "MXPref")),
                             .TTL = std::string(attribute(host, "TTL")),
                             .Flag = std::string(attribute(host, "Flag")),
                             .Tag = std::string(attribute(host, "Tag"))});
      });
    });
    forEachChild(command, "DomainDNSSetHostsResult", [&](const pugi::xml_node& result) {
      // Set apart from the outcome, so that an answer without a result element can be told from
      // one that reports failure; SetHostsSuccess is false in both cases.
      out.HasSetHostsResult = true;
      // An IsSuccess that does not parse as a boolean counts as failure, so success needs an
      // explicit yes.
      out.SetHostsSuccess = parseBoolean(attribute(result, "IsSuccess")).value_or(false);
    });
  });
  return out;
}

std::string httpStatusLine(int status) {
  std::string_view reason;
  switch (status) {
    case 200:
      reason = "OK";
      break;
    case 201:
      reason = "Created";
      break;
    case 204:
      reason = "No Content";
      break;
    case 301:
      reason = "Moved Permanently";
      break;
    case 302:
      reason = "Found";
      break;
    case 400:
      reason = "Bad Request";
      break;
    case 401:
      reason = "Unauthorized";
      break;
    case 403:
      reason = "Forbidden";
      break;
    case 404:
      reason = "Not Found";
      break;
    case 405:
      reason = "Method Not Allowed";
      break;
    case 429:
      reason = "Too Many Requests";
      break;
    case 500:
      reason = "Internal Server Error";
      break;
    case 502:
      reason = "Bad Gateway";
      break;
    case 503:
      reason = "Service Unavailable";
      break;
    case 504:
      reason = "Gateway Timeout";
      break;
    default:
      break;
  }
  // A code outside the table is given as its bare number, such as "418".
  if (reason.empty()) return std::to_string(status);
  return std::to_string(status) + " " + std::string(reason);
}

// HTTPS is accepted for any non-empty host; the loopback test matters only for plain HTTP, and
// every other scheme is refused.
Status validateEndpoint(std::string_view endpoint) {
  const std::optional<ParsedEndpoint> url = parseAbsoluteURL(endpoint);
  if (!url || url->host.empty()) return fail("NAMECHEAP_API_ENDPOINT must be an absolute HTTPS URL");
  if (url->scheme == "https") return {};
  if (url->scheme == "http" && isLoopbackHost(url->host)) return {};
  return fail(
      "NAMECHEAP_API_ENDPOINT must use HTTPS (plain HTTP is allowed only for an explicit loopback test "
      "endpoint)");
}

Result<SplitDomain> splitDomain(std::string_view zone) {
  // Lower-cased before the lookup because libpsl compares names as given. The suffix it returns
  // points into this string, which therefore has to outlive it.
  const std::string name = text::lowerAscii(zone);
  const psl_ctx_t* list = publicSuffixList();
  const char* suffix =
      list == nullptr || name.empty() ? nullptr : psl_unregistrable_domain(list, name.c_str());
  const std::string_view found = suffix == nullptr ? std::string_view() : std::string_view(suffix);
  const std::string ending = "." + std::string(found);
  // Requires a non-empty label in front of the suffix. "example.co.uk" has the ending ".co.uk" and
  // splits into "example" and "co.uk"; "co.uk" alone does not end with ".co.uk" and fails.
  if (found.empty() || !name.ends_with(ending) || name.size() == ending.size()) {
    return fail("cannot split Namecheap domain {}", quote(zone));
  }
  return SplitDomain{.SLD = name.substr(0, name.size() - ending.size()), .TLD = std::string(found)};
}

Result<std::string> commonRoot(std::span<const site::DNSRecord> records) {
  // With no records there is no zone to name, so this fails instead of returning an empty one.
  if (records.empty()) return fail("AWS has no DNS records to apply yet");
  std::string common;
  for (const site::DNSRecord& record : records) {
    auto zone = site::dnsZone(site::normalizeDNSName(record.Domain));
    if (!zone) return fail("determine DNS zone for {}: {}", record.Domain, zone.error());
    // An empty `common` marks the first record, which sets the zone; each later record must give
    // exactly the same one, and the first that differs ends the call with an error.
    if (common.empty()) {
      common = *zone;
    } else if (*zone != common) {
      return fail(
          "Namecheap automation currently requires all domains and aliases to share one registrable domain");
    }
  }
  return common;
}

}  // namespace vorlis::namecheap
