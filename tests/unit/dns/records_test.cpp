/*
 * Checks how DNS names are split into a zone and a host and turned into records for the user to
 * enter. The zone comes from the public suffix list, and the other functions build on it: it
 * decides between an ALIAS at the apex and a CNAME below it, gives the host part of validation
 * records, and settles what a missing canonical name means. Names are compared in lower case and
 * without a final dot.
 */
#include "dns/records.hpp"

#include <gtest/gtest.h>

namespace vorlis::site {
namespace {

TEST(DNSRecords, ZoneByPublicSuffixList) {
  // The zone is the public suffix plus one label, so a.b.example.co.uk gives example.co.uk. A bare
  // suffix has no label to add, and an empty label anywhere makes the name invalid; both give an
  // error instead of a zone.
  struct Case {
    const char* name;
    const char* zone;  // nullptr: no zone
  } cases[] = {
      {"example.com", "example.com"},
      {"www.example.com", "example.com"},
      {"a.b.example.co.uk", "example.co.uk"},
      {"Example.CO.UK", "example.co.uk"},
      {"shop.example.uk.com", "example.uk.com"},  // private section: a zone of its own
      {"co.uk", nullptr},
      {"com", nullptr},
      {"", nullptr},
      {".example.com", nullptr},
      {"a..example.com", nullptr},
  };
  for (const auto& c : cases) {
    auto zone = dnsZone(c.name);
    if (c.zone == nullptr) {
      EXPECT_FALSE(zone.has_value()) << c.name;
    } else {
      // The assertion must come first, since the next line reads the value.
      ASSERT_TRUE(zone.has_value()) << c.name << ": " << zone.error().message();
      EXPECT_EQ(*zone, c.zone) << c.name;
    }
  }
}

TEST(DNSRecords, SiteRecordsForApexAndSubdomains) {
  const char* target = "d111111abcdef8.cloudfront.net";
  // An apex cannot hold a CNAME beside its other records, so it gets an ALIAS at host @. Below the
  // apex the host is what remains once the zone is removed, so a.b.example.co.uk gives a.b.
  struct Case {
    const char* host;
    DNSRecord want;
  } cases[] = {
      {"example.com", {"ALIAS", "@", target, "5 min", "example.com"}},
      {"www.example.com", {"CNAME", "www", target, "Automatic", "www.example.com"}},
      {"example.co.uk", {"ALIAS", "@", target, "5 min", "example.co.uk"}},
      {"a.b.example.co.uk", {"CNAME", "a.b", target, "Automatic", "a.b.example.co.uk"}},
      {"co.uk", {"ALIAS", "@", target, "5 min", "co.uk"}},  // no zone: the name stands for itself
  };
  for (const auto& c : cases)
    EXPECT_EQ(siteDNSRecord(c.host, target), c.want) << c.host;
}

TEST(DNSRecords, NamecheapHostsOfValidationRecords) {
  EXPECT_EQ(namecheapHost("_ABC123.WWW.Example.COM.", "www.example.com"), "_abc123.www");
  EXPECT_EQ(namecheapHost("example.com.", "example.com"), "@");
  // A name outside the zone comes back whole here, whereas the validated form below refuses it.
  EXPECT_EQ(namecheapHost("other.org", "example.com"), "other.org");
  EXPECT_EQ(normalizeDNSName("  Foo.Example.com. "), "foo.example.com");

  // The record belongs to the site's zone though not to the site's own name: shop.example.co.uk
  // lies in example.co.uk, so the host is _x.
  auto host = validatedNamecheapRecordHost("_x.Example.co.uk.", "shop.example.co.uk");
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(*host, "_x");

  auto outside = validatedNamecheapRecordHost("_x.example.org.", "example.com");
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().message(),
            "refusing ACM validation record \"_x.example.org\" because it is outside the selected Namecheap "
            "zone \"example.com\"");

  auto noZone = validatedNamecheapRecordHost("_x.co.uk", "co.uk");
  ASSERT_FALSE(noZone.has_value());
  // Finding the text at position 0 makes this a prefix check; what follows is the zone lookup's
  // own message, which the test leaves open.
  EXPECT_EQ(noZone.error().message().rfind("determine Namecheap DNS zone for co.uk: ", 0), 0u);
}

TEST(DNSRecords, TargetsDistribution) {
  const char* dist = "d1.cloudfront.net";
  // The two flags separate a definite no from no answer. With known set, a false match means the
  // name points elsewhere; with known unset, the canonical name cannot settle it. Names are
  // compared after normalising, so D1.cloudfront.net. with its final dot matches.
  struct Case {
    const char* host;
    const char* canonical;
    const char* distribution;
    bool matches, known;
  } cases[] = {
      {"www.example.com", "D1.cloudfront.net.", dist, true, true},
      {"www.example.com", "other.cloudfront.net", dist, false, true},
      {"www.example.com", "", dist, false, true},                  // below the apex only a CNAME reaches it
      {"www.example.com", "www.example.com.", dist, false, true},  // canonical name is the name itself
      {"example.com", "", dist, false, false},                     // apex: ALIAS flattens to addresses
      {"co.uk", "", dist, false, false},                           // no zone
      {"www.example.com", "d1.cloudfront.net", "", false, false},  // no distribution yet
  };
  for (const auto& c : cases) {
    auto got = dnsTargetsDistribution(c.host, c.canonical, c.distribution);
    EXPECT_EQ(got.matches, c.matches) << c.host << " " << c.canonical;
    EXPECT_EQ(got.known, c.known) << c.host << " " << c.canonical;
  }
}

}  // namespace
}  // namespace vorlis::site
