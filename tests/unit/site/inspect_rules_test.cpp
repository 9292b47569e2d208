// The pure rules of inspection and the plan: when two function-association lists are the same, the
// order of content lines, and which CAA records let Amazon issue the site's certificate.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "site/inspect/certificate_dns.hpp"
#include "site/inspect/inspector.hpp"

namespace vorlis::site {
namespace {

using Associations = std::vector<aws::cloudfront::FunctionAssociation>;

// The lists compare as multisets of ARN and event type. One route against two is unequal although
// both hold the same distinct entries, and the same ARN on another event type is a different
// entry.
TEST(RoutingFunctionAssociations, EqualInAnyOrderWithDuplicatesCounted) {
  const aws::cloudfront::FunctionAssociation route{"arn:f:route", "viewer-request"};
  const aws::cloudfront::FunctionAssociation headers{"arn:f:headers", "viewer-response"};
  const struct {
    Associations a, b;
    bool equal;
  } cases[] = {
      {{}, {}, true},
      {{route, headers}, {headers, route}, true},
      {{route}, {route, route}, false},
      {{route, route}, {route, route}, true},
      {{route}, {{"arn:f:route", "viewer-response"}}, false},
      {{route}, {}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(routingFunctionAssociationsEqual(c.a, c.b), c.equal);
}

// The key decides first and the action's text breaks ties, so for a.html "delete" precedes
// "upload". The number plays no part: 4 lands ahead of 1.
TEST(ContentChanges, OrderedByKeyThenAction) {
  std::vector<SyncChange> changes = {
      {"delete", "b.html", 3}, {"upload", "a.html", 1}, {"update", "c.css", 2}, {"delete", "a.html", 4}};
  sortContentChanges(changes);
  EXPECT_EQ(changes, (std::vector<SyncChange>{{"delete", "a.html", 4},
                                              {"upload", "a.html", 1},
                                              {"delete", "b.html", 3},
                                              {"update", "c.css", 2}}));
}

// Only "issue" records restrict the outcome; without one, issuance is allowed. Once there is one,
// at least one must name an Amazon issuer. Tags match in any case, and the value is cut at the
// semicolon, trimmed and compared without case, so " AmazonTrust.com ; policy=x" counts as
// amazontrust.com. The name must match as a whole, which is why notamazon.com fails.
TEST(CAA, OnlyAnIssueSetWithoutAmazonStopsIssuance) {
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
  // One label is dropped from the left at each step, and the search ends at the zone example.com
  // without going on to com.
  EXPECT_EQ(caaSearchNames("a.b.Example.com."),
            (std::vector<std::string>{"a.b.example.com", "b.example.com", "example.com"}));
  EXPECT_EQ(caaSearchNames("example.co.uk"), std::vector<std::string>{"example.co.uk"});
  // A public suffix has no zone to stop at, so the name itself is the single entry.
  EXPECT_EQ(caaSearchNames("co.uk"), std::vector<std::string>{"co.uk"});
}

TEST(CAA, RecordDataIsFlagsTagLengthTagAndValue) {
  // Byte 0 holds the flags and byte 1 the tag length. A length of 5 takes "issue", and the
  // remaining 10 of the 17 bytes are the value, which has no length of its own.
  const unsigned char data[] = {128, 5,   'i', 's', 's', 'u', 'e', 'a', 'm',
                                'a', 'z', 'o', 'n', '.', 'c', 'o', 'm'};
  EXPECT_EQ(parseCAARecordData(data), (CAARecord{128, "issue", "amazon.com"}));
  // The length byte claims 9 tag bytes but 2 follow; trusting it would read past the end of the
  // data.
  const unsigned char truncated[] = {0, 9, 'i', 's'};
  EXPECT_EQ(parseCAARecordData(truncated), std::nullopt);
  // The length fits the data here, but a tag of zero length is refused as well.
  const unsigned char noTag[] = {0, 0};
  EXPECT_EQ(parseCAARecordData(noTag), std::nullopt);
}

}  // namespace
}  // namespace vorlis::site
