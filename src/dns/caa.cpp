/*
 * Decides from a CAA record set whether Amazon may issue, lists the names whose sets matter, and
 * decodes a record's wire data. `parseCAARecordData` yields the records that `caaAllowsAmazon`
 * judges.
 */
#include "dns/caa.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "dns/records.hpp"

namespace vorlis::site {

bool caaAllowsAmazon(std::span<const CAARecord> records) {
  bool restricted = false;
  for (const CAARecord& record : records) {
    if (!text::equalsIgnoreCaseAscii(record.Tag, "issue")) continue;
    restricted = true;
    std::string_view value = record.Value;
    // Without a ";" the find gives npos and the whole value is kept. A value of just ";" leaves an
    // empty issuer, which restricts issuance but matches no name.
    value = text::trimSpace(value.substr(0, value.find(';')));
    const std::string issuer = text::lowerAscii(value);
    if (std::find(std::begin(kAmazonCAAIssuers), std::end(kAmazonCAAIssuers), issuer) !=
        std::end(kAmazonCAAIssuers)) {
      return true;
    }
  }
  return !restricted;
}

std::vector<std::string> caaSearchNames(std::string_view name) {
  std::string current = normalizeDNSName(name);
  std::vector<std::string> names{current};
  auto zone = dnsZone(current);
  if (!zone) return names;
  // With zone "example.com", "a.b.example.com" yields itself, "b.example.com" and "example.com".
  while (current != *zone && current.size() > zone->size()) {
    current = current.substr(current.find('.') + 1);
    names.push_back(current);
  }
  return names;
}

std::optional<CAARecord> parseCAARecordData(std::span<const unsigned char> data) {
  if (data.size() < 2) return std::nullopt;
  const std::size_t tagLength = data[1];
  // The length check keeps both copies inside `data`; an empty value passes.
  if (tagLength == 0 || data.size() < 2 + tagLength) return std::nullopt;
  CAARecord record;
  record.Flags = data[0];
  record.Tag.assign(reinterpret_cast<const char*>(data.data()) + 2, tagLength);
  record.Value.assign(reinterpret_cast<const char*>(data.data()) + 2 + tagLength,
                      data.size() - 2 - tagLength);
  return record;
}

}  // namespace vorlis::site
