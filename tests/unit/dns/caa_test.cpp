// Which CAA records let Amazon issue the site's certificate, and how CAA answers are read.

#include "dns/caa.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlis::site {
namespace {

TEST(CAA, OnlyAnIssueSetWithoutAmazonStopsIssuance) {
  // Only issue records restrict issuance, so a set with just iodef and issuewild allows it. The
  // tag is compared without regard to case, and the issuer is the value up to the semicolon,
  // trimmed and case-folded. It must match as a whole name: notamazon.com ends in amazon.com and
  // is still refused.
  const struct {
    std::string name;
    std::vector<CAARecord> records;
    bool allowed;
  } cases[] = {
      {"no records", {}, true},
      {"only iodef and issuewild", {{0, "iodef", "mailto:a@example.com"}, {0, "issuewild", ";"}}, true},
      {"another authority", {{0, "issue", "letsencrypt.org"}}, false},
      {"nobody may issue", {{0, "issue", ";"}}, false},
      {"amazon among others",
       {{0, "issue", "letsencrypt.org"}, {128, "ISSUE", " AmazonTrust.com ; policy=x"}},
       true},
      {"each Amazon issuer name", {{0, "issue", "awstrust.com"}}, true},
      {"amazonaws.com", {{0, "issue", "amazonaws.com"}}, true},
      {"a lookalike", {{0, "issue", "notamazon.com"}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(caaAllowsAmazon(c.records), c.allowed) << c.name;
}

TEST(CAA, SetsAreSearchedFromTheNameUpToItsZone) {
  // Names are lowercased and lose the final dot, then one label is dropped at a time until the
  // zone is reached. A public suffix such as co.uk has no zone and gives only itself.
  EXPECT_EQ(caaSearchNames("a.b.Example.com."),
            (std::vector<std::string>{"a.b.example.com", "b.example.com", "example.com"}));
  EXPECT_EQ(caaSearchNames("example.co.uk"), std::vector<std::string>{"example.co.uk"});
  EXPECT_EQ(caaSearchNames("co.uk"), std::vector<std::string>{"co.uk"});
}

TEST(CAA, RecordDataIsFlagsTagLengthTagAndValue) {
  // Flags 128, tag length 5, the five letters of issue, then the rest as the value, which has no
  // length of its own.
  const unsigned char data[] = {128, 5,   'i', 's', 's', 'u', 'e', 'a', 'm',
                                'a', 'z', 'o', 'n', '.', 'c', 'o', 'm'};
  EXPECT_EQ(parseCAARecordData(data), (CAARecord{128, "issue", "amazon.com"}));
  // The tag claims nine bytes where two follow.
  const unsigned char truncated[] = {0, 9, 'i', 's'};
  EXPECT_EQ(parseCAARecordData(truncated), std::nullopt);
  const unsigned char noTag[] = {0, 0};
  EXPECT_EQ(parseCAARecordData(noTag), std::nullopt);
}

}  // namespace
}  // namespace vorlis::site
