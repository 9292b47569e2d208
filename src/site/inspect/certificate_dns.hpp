#pragma once
// Why a certificate that waits for DNS validation may never be issued: its validation CNAMEs do not
// lead to their targets, or the CAA records that govern one of its names do not let Amazon's
// certificate authority issue. The pure rules are here; the lookups are the inspector's
// (certificate_dns.cpp).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "site/verification_overrides.hpp"

namespace vorlis::site {

// The issuer domains under which Amazon's certificate authority issues.
inline constexpr std::string_view kAmazonCAAIssuers[] = {"amazon.com", "amazontrust.com", "awstrust.com",
                                                         "amazonaws.com"};

// Whether a CAA record set lets Amazon issue a non-wildcard certificate: an empty set or one without
// "issue" properties restricts nothing; otherwise one "issue" value must name an Amazon issuer.
bool caaAllowsAmazon(std::span<const CAARecord> records);

// The names whose CAA sets are consulted for `name`, nearest first: the name itself, then each parent
// down to the one directly below its public suffix (the name alone when that cannot be determined).
std::vector<std::string> caaSearchNames(std::string_view name);

// The CAA records of exactly `name` by the system resolver; none when it has none or does not exist.
Result<std::vector<CAARecord>> systemLookupCAA(const Context& ctx, std::string_view name);

// One CAA record's data as it travels in a DNS answer: flags, tag length, tag, value.
std::optional<CAARecord> parseCAARecordData(std::span<const unsigned char> data);

}  // namespace vorlis::site
