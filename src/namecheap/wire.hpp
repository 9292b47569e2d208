#pragma once
// The wire form of Namecheap's XML API: requests are form-encoded POST bodies (keys in ascending
// order), answers are an XML envelope whose root element may have any name. Also the zone of the
// site's names and the check of the API endpoint. Everything here is pure.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "dns/records.hpp"
#include "namecheap/hosts.hpp"

namespace vorlis::namecheap {

// The parameters of one call, by name; iteration gives the keys in ascending byte order.
using Parameters = std::map<std::string, std::string, std::less<>>;

// "application/x-www-form-urlencoded": key=value pairs joined by "&", keys in ascending order,
// letters, digits and "-", "_", ".", "~" kept, a space as "+", every other byte as %XX.
std::string encodeForm(const Parameters& parameters);

struct APIError {
  std::string Number{};
  std::string Message{};
};

// What an answer says; other elements and attributes are ignored.
struct APIResponse {
  std::string Status{};  // of the root element
  std::vector<APIError> Errors{};
  std::vector<Host> Hosts{};  // CommandResponse/DomainDNSGetHostsResult/host
  std::string EmailType{};    // CommandResponse/DomainDNSGetHostsResult@EmailType
  bool HasSetHostsResult = false;
  bool SetHostsSuccess = false;  // CommandResponse/DomainDNSSetHostsResult@IsSuccess
};

// Decodes an answer; fails when the body is not one XML document with a root element.
Result<APIResponse> decodeResponse(std::string_view body);

// "200 OK": the status code and its standard reason phrase.
std::string httpStatusLine(int status);

// An absolute HTTPS URL, or plain HTTP to localhost or a loopback address (a local test endpoint).
Status validateEndpoint(std::string_view endpoint);

struct SplitDomain {
  std::string SLD{};
  std::string TLD{};  // the whole public suffix ("co.uk")
};
// The zone's name in front of its public suffix, and the suffix.
Result<SplitDomain> splitDomain(std::string_view zone);

// The one zone every record's domain belongs to.
Result<std::string> commonRoot(std::span<const site::DNSRecord> records);

}  // namespace vorlis::namecheap
