// The ownership marker's JSON and the cross-check of tags, marker, bucket, account and domain.

#include "model/ownership_marker.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorlis::site {
namespace {

// These four values describe one site. The marker, the tags and the arguments of the validation
// all come from them, so everything agrees until a case changes something.
constexpr const char* kBucket = "vorlis-123456789012-a379a6f6eeaf";
constexpr const char* kAccount = "123456789012";
constexpr const char* kDomain = "example.com";
constexpr const char* kID = "0123456789abcdef0123456789abcdef";

// The members are filled by position and all are text, so swapping two of them would still
// compile. The order is managed_by, domain, account, bucket, id.
BucketOwnership marker() {
  return {"vorlis", kDomain, kAccount, kBucket, kID};
}

// Built from marker(), so the tags carry the same ownership id as the marker and a case has to
// break only what it is about.
TagMap tags() {
  return tagMap(bucketOwnershipTags(marker()));
}

TEST(OwnershipMarker, EncodesCompactlyInMemberOrder) {
  auto text = encodeBucketOwnership(marker());
  ASSERT_TRUE(text) << text.error().message();
  // The text is compared byte for byte, so a change in member order or spacing fails here even
  // though the JSON would mean the same.
  EXPECT_EQ(*text,
            "{\"managed_by\":\"vorlis\",\"domain\":\"example.com\",\"account_id\":\"123456789012\","
            "\"bucket\":\"vorlis-123456789012-a379a6f6eeaf\",\"ownership_id\":"
            "\"0123456789abcdef0123456789abcdef\"}");

  // Every member is written, also when empty.
  auto empty = encodeBucketOwnership({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(
      *empty,
      "{\"managed_by\":\"\",\"domain\":\"\",\"account_id\":\"\",\"bucket\":\"\",\"ownership_id\":\"\"}");
}

TEST(OwnershipMarker, DecodesLeniently) {
  auto encoded = encodeBucketOwnership(marker());
  ASSERT_TRUE(encoded);
  // White space after the object is accepted, unlike the other trailing data refused in the next
  // test.
  auto roundTrip = decodeBucketOwnership(*encoded + " \n");
  ASSERT_TRUE(roundTrip) << roundTrip.error().message();
  EXPECT_EQ(*roundTrip, marker());

  // Unknown members are skipped whatever their value, here a nested object and array, so a marker
  // with added members can still be read.
  auto extra =
      decodeBucketOwnership("{\"managed_by\":\"vorlis\",\"note\":{\"x\":[1,2]},\"ownership_id\":\"abc\"}");
  ASSERT_TRUE(extra) << extra.error().message();
  EXPECT_EQ(extra->ManagedBy, "vorlis");
  EXPECT_EQ(extra->OwnershipID, "abc");
  EXPECT_EQ(extra->Domain, "");  // missing members stay empty
}

TEST(OwnershipMarker, RejectsWhatIsNotOneObject) {
  // The result is used unchecked; encoding this same marker is asserted in the tests above.
  const std::string good = *encodeBucketOwnership(marker());
  // Empty input, an unfinished object, other JSON types at the top, and a known member that is not
  // a string.
  const char* bad[] = {
      "", "{", "[]", "\"vorlis\"", "{\"managed_by\":1}",
  };
  for (const char* text : bad)
    EXPECT_FALSE(decodeBucketOwnership(text)) << text;
  // A complete object is not enough: two in a row are refused rather than the first one being
  // taken.
  EXPECT_FALSE(decodeBucketOwnership(good + good)) << "second value";
  EXPECT_FALSE(decodeBucketOwnership(good + "x")) << "trailing data";

  // The size bound: a marker padded to just the bound is read, one byte more is not.
  std::string padded = good;
  // The new member goes in just before the closing brace, so the text now ends in two quotation
  // marks and the brace.
  padded.insert(padded.size() - 1, ",\"pad\":\"\"");
  // Two from the end lies between those quotation marks. The count of x's is worked out from the
  // size before this insertion, so the total lands exactly on the bound.
  padded.insert(padded.size() - 2, std::string(kMaxOwnershipMarkerBytes - padded.size(), 'x'));
  ASSERT_EQ(padded.size(), kMaxOwnershipMarkerBytes);
  EXPECT_TRUE(decodeBucketOwnership(padded));
  // One more x keeps the JSON valid, so only the size can be the reason for refusing it.
  padded.insert(padded.size() - 2, "x");
  EXPECT_FALSE(decodeBucketOwnership(padded));
}

TEST(OwnershipMarker, TagsInRequiredOrderAndLaterDuplicatesWin) {
  auto list = bucketOwnershipTags(marker());
  // Fatal, because the lines below index up to 3.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].Key, "ManagedBy");
  EXPECT_EQ(list[1].Key, "Domain");
  EXPECT_EQ(list[2].Key, "AccountId");
  EXPECT_EQ(list[3].Key, "OwnershipId");
  EXPECT_EQ(list[3].Value, kID);

  // Storage could hand over a key twice; the map keeps one value for it, the last in the list.
  TagMap map = tagMap({{"Domain", "a.example"}, {"Domain", "b.example"}});
  EXPECT_EQ(map["Domain"], "b.example");
}

TEST(OwnershipValidation, Cases) {
  const std::string tagsMismatch = "ownership tags do not match this site and AWS account";
  const std::string noIDTag = "ownership ID tag is absent";
  const std::string markerMismatch = "ownership marker does not match the bucket tags and configured site";

  // Each change gets the tags and the marker and may alter either. The expected message also fixes
  // the order of the checks: tags against site and account, then the presence of the id tag, then
  // the marker. An id tag that is present but empty passes the second check and fails the third,
  // even when the marker's id is empty too.
  struct Case {
    const char* name;
    std::function<void(TagMap&, BucketOwnership&)> change;
    std::string error;  // empty: accepted
  } cases[] = {
      {"matching proof", [](TagMap&, BucketOwnership&) {}, ""},
      {"legacy tag and marker on a current-named bucket",
       [](TagMap& t, BucketOwnership& m) {
         // The legacy name is accepted only when tag and marker both carry it; a marker with it
         // beside a current tag is refused further down.
         t["ManagedBy"] = "plovik";
         m.ManagedBy = "plovik";
       },
       ""},
      {"extra tags are ignored", [](TagMap& t, BucketOwnership&) { t["CostCenter"] = "web"; }, ""},
      {"foreign ManagedBy tag", [](TagMap& t, BucketOwnership& m) { t["ManagedBy"] = m.ManagedBy = "other"; },
       tagsMismatch},
      {"ManagedBy differs in case",
       [](TagMap& t, BucketOwnership& m) { t["ManagedBy"] = m.ManagedBy = "Vorlis"; }, tagsMismatch},
      {"Domain tag differs in case", [](TagMap& t, BucketOwnership&) { t["Domain"] = "Example.com"; },
       tagsMismatch},
      {"Domain tag absent", [](TagMap& t, BucketOwnership&) { t.erase("Domain"); }, tagsMismatch},
      {"AccountId tag of another account",
       [](TagMap& t, BucketOwnership&) { t["AccountId"] = "210987654321"; }, tagsMismatch},
      {"OwnershipId tag absent", [](TagMap& t, BucketOwnership&) { t.erase("OwnershipId"); }, noIDTag},
      {"OwnershipId tag empty and marker id empty",
       [](TagMap& t, BucketOwnership& m) { t["OwnershipId"] = m.OwnershipID = ""; }, markerMismatch},
      {"OwnershipId tag empty", [](TagMap& t, BucketOwnership&) { t["OwnershipId"] = ""; }, markerMismatch},
      {"marker id differs", [](TagMap&, BucketOwnership& m) { m.OwnershipID[0] = 'f'; }, markerMismatch},
      {"marker managed_by differs from the tag", [](TagMap&, BucketOwnership& m) { m.ManagedBy = "plovik"; },
       markerMismatch},
      {"marker of another domain", [](TagMap&, BucketOwnership& m) { m.Domain = "example.org"; },
       markerMismatch},
      {"marker of another account", [](TagMap&, BucketOwnership& m) { m.AccountID = "210987654321"; },
       markerMismatch},
      {"marker of another bucket", [](TagMap&, BucketOwnership& m) { m.Bucket = "vorlis-other"; },
       markerMismatch},
  };
  for (const Case& c : cases) {
    // Fresh copies for each case, so one change cannot leak into the next.
    TagMap t = tags();
    BucketOwnership m = marker();
    c.change(t, m);
    // Bucket, account and domain stay the same in all cases, so they stand for the configured site
    // against which the altered tags and marker are judged.
    Status st = validateBucketOwnership(t, kBucket, kAccount, kDomain, m);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().message();
    } else {
      // Fatal, because a success has no error whose message could be read.
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().message(), c.error) << c.name;
    }
  }
}

TEST(OwnershipValidation, UnownedRefusalNamesTheBucketsOwnMarkerKey) {
  // The key in the advice depends on the bucket's name: this one starts with vorlis- and is
  // pointed to _vorlis/ownership.json. The reason passed in is placed in the middle of the message
  // unchanged.
  EXPECT_EQ(
      unownedBucketError(kBucket, "required ownership tags are absent").message(),
      "refusing to adopt or mutate existing S3 bucket \"vorlis-123456789012-a379a6f6eeaf\": required "
      "ownership tags are absent; use a new bucket or explicitly migrate it by installing matching ownership "
      "tags and _vorlis/ownership.json");
  // A bucket name of neither namespace keeps its marker under the legacy key.
  EXPECT_EQ(
      unownedBucketError("my-site", "ownership marker is invalid JSON").message(),
      "refusing to adopt or mutate existing S3 bucket \"my-site\": ownership marker is invalid JSON; use a "
      "new "
      "bucket or explicitly migrate it by installing matching ownership tags and _plovik/ownership.json");
}

}  // namespace
}  // namespace vorlis::site
