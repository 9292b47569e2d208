#pragma once
// Certification Authority Authorization (RFC 8659): the CAA records that say which certificate
// authorities may issue for a name, and whether they let Amazon's authority issue.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlis::site {

// One CAA record: which certificate authorities may issue for a name (RFC 8659).
struct CAARecord {
  int Flags = 0;
  std::string Tag{};    // "issue", "issuewild", "iodef", ...
  std::string Value{};  // for "issue": the issuer's domain, then optional parameters after ";"

  friend bool operator==(const CAARecord&, const CAARecord&) = default;
};

// The issuer domains under which Amazon's certificate authority issues.
inline constexpr std::string_view kAmazonCAAIssuers[] = {"amazon.com", "amazontrust.com", "awstrust.com",
                                                         "amazonaws.com"};

// Whether a CAA record set lets Amazon issue a non-wildcard certificate: an empty set or one without
// "issue" properties restricts nothing; otherwise one "issue" value must name an Amazon issuer.
bool caaAllowsAmazon(std::span<const CAARecord> records);

// The names whose CAA sets are consulted for `name`, nearest first: the name itself, then each parent
// down to the one directly below its public suffix (the name alone when that cannot be determined).
std::vector<std::string> caaSearchNames(std::string_view name);

// One CAA record's data as it travels in a DNS answer: flags, tag length, tag, value.
std::optional<CAARecord> parseCAARecordData(std::span<const unsigned char> data);

}  // namespace vorlis::site
