// S3 listings: ListObjectsV2 with prefixes, delimiters and continuation; ListObjectVersions with
// key and version markers, newest first, delete markers apart.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "support/fixture.hpp"

namespace awsemu::testing {
namespace {

// Walks listings page by page and compares the joined result with the exact expected sequence, so
// an entry lost, repeated or misplaced at a page boundary shows up. Every test starts with the
// bucket from SetUp and fills it itself. listAll follows the single continuation token of
// ListObjectsV2; the versions test runs its own loop because it must carry two markers and keep
// keys paired with ids. Both loops stop when IsTruncated is not "true" and are capped, so a
// listing that never ends fails the test instead of hanging it.
class S3Listing : public EmuTest {
 protected:
  void SetUp() override {
    EmuTest::SetUp();
    makeBucket("list-bucket");
  }

  // Every page of a ListObjectsV2 listing: keys and common prefixes in order, and the page count.
  struct Listing {
    std::vector<std::string> keys, prefixes;
    int pages = 0;
  };
  // The query must arrive already encoded, as in "prefix=_vorlis%2Freleases%2F". Checks in here
  // are EXPECT, since the ASSERT macros return without a value and do not compile in a function
  // that returns one.
  Listing listAll(const std::string& query) {
    Listing out;
    std::string token;
    for (int guard = 0; guard < 100; ++guard) {
      std::string q = "list-type=2&" + query;
      // The token is opaque and may hold characters that have a meaning in a query string, so it
      // is encoded before being sent back.
      if (!token.empty()) q += "&continuation-token=" + encodeKey(token);
      Reply page = client->s3("GET", "/list-bucket", q);
      EXPECT_EQ(page.status, 200) << page.body;
      ++out.pages;
      for (auto& k : page.xmlAll("Key"))
        out.keys.push_back(k);
      // The reply repeats the requested prefix in a Prefix element of its own, beside those of the
      // common prefixes. For the prefix "_vorlis/releases/" that echo is dropped and
      // "_vorlis/releases/r1/" is kept; without a requested prefix the echo is empty and dropped
      // as well.
      for (auto& p : page.xmlAll("Prefix")) {
        if (!p.empty() && p != page.xml("Prefix")) out.prefixes.push_back(p);
      }
      if (page.xml("IsTruncated") != "true") break;
      token = page.xml("NextContinuationToken");
      EXPECT_FALSE(token.empty());
    }
    return out;
  }
};

TEST_F(S3Listing, ObjectsV2PagesThroughPrefixesAndDelimiters) {
  for (const char* key : {"_vorlis/releases/r1/.release.json", "_vorlis/releases/r1/index.html",
                          "_vorlis/releases/r2/index.html", "_vorlis/releases/r3/a.css",
                          "_vorlis/locks/lease.json", "index.html", "z.txt"}) {
    // Each body is its own key, which makes the object sizes known for the Size check at the end.
    ASSERT_EQ(put("list-bucket", key, key).status, 200);
  }
  put("list-bucket", "gone.txt", "x");
  client->s3("DELETE", "/list-bucket/gone.txt");  // a delete marker hides it from listings

  // Seven visible keys at two a page give 2+2+2+1, so four pages. The order is by byte value and
  // not by time of writing: "_" sorts before "i", "." before "i", and locks before releases
  // although it was written later.
  Listing all = listAll("max-keys=2");
  EXPECT_EQ(all.keys,
            (std::vector<std::string>{"_vorlis/locks/lease.json", "_vorlis/releases/r1/.release.json",
                                      "_vorlis/releases/r1/index.html", "_vorlis/releases/r2/index.html",
                                      "_vorlis/releases/r3/a.css", "index.html", "z.txt"}));
  EXPECT_EQ(all.pages, 4);

  // A common prefix counts as one entry towards max-keys, so three groups take three pages. r1
  // holds two keys but may appear once: the token has to resume after the whole group, not after
  // its first key.
  Listing releases = listAll("prefix=_vorlis%2Freleases%2F&delimiter=%2F&max-keys=1");
  EXPECT_TRUE(releases.keys.empty());
  EXPECT_EQ(releases.prefixes, (std::vector<std::string>{"_vorlis/releases/r1/", "_vorlis/releases/r2/",
                                                         "_vorlis/releases/r3/"}));
  EXPECT_EQ(releases.pages, 3);

  Listing root = listAll("delimiter=%2F");
  EXPECT_EQ(root.keys, (std::vector<std::string>{"index.html", "z.txt"}));
  EXPECT_EQ(root.prefixes, (std::vector<std::string>{"_vorlis/"}));

  Reply page = client->s3("GET", "/list-bucket", "list-type=2&prefix=_vorlis%2Freleases%2Fr1%2F");
  EXPECT_EQ(page.xml("KeyCount"), "2");
  // The lengths of the two keys: 20 characters for "_vorlis/releases/r1/" plus 13 for
  // ".release.json" and 10 for "index.html".
  EXPECT_EQ(page.xmlAll("Size"), (std::vector<std::string>{"33", "30"}));
  EXPECT_FALSE(page.xml("LastModified").empty());
}

TEST_F(S3Listing, VersionsAreOrderedNewestFirstAndPageWithMarkers) {
  Reply a1 = put("list-bucket", "a", "1");
  Reply a2 = put("list-bucket", "a", "2");
  Reply aMarker = client->s3("DELETE", "/list-bucket/a");
  Reply b1 = put("list-bucket", "b", "1");
  Reply other = put("list-bucket", "other/c", "1");

  // Expected order: key, then newest first.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", aMarker.header("x-amz-version-id")},
      {"a", a2.header("x-amz-version-id")},
      {"a", a1.header("x-amz-version-id")},
      {"b", b1.header("x-amz-version-id")},
      {"other/c", other.header("x-amz-version-id")}};

  std::vector<std::pair<std::string, std::string>> seen;
  std::vector<std::string> markerIds;
  // The key marker alone could not resume inside a key. Page one ends at the second write of "a",
  // and the version marker lets page two start with the first write instead of skipping to "b".
  std::string keyMarker, versionMarker;
  int pages = 0;
  while (pages < 20) {
    std::string q = "versions&max-keys=2";
    if (!keyMarker.empty()) q += "&key-marker=" + encodeKey(keyMarker);
    if (!versionMarker.empty()) q += "&version-id-marker=" + encodeKey(versionMarker);
    Reply page = client->s3("GET", "/list-bucket", q);
    ASSERT_EQ(page.status, 200) << page.body;
    ++pages;
    auto keys = page.xmlAll("Key");
    auto ids = page.xmlAll("VersionId");
    // Keys and ids are paired by position, which holds only if each entry has exactly one of both;
    // the assertion also guards the indexing below.
    ASSERT_EQ(keys.size(), ids.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
      seen.emplace_back(keys[i], ids[i]);
    // xmlAll mixes versions and markers, so the document is parsed again to see which entries are
    // DeleteMarker elements.
    pugi::xml_document doc;
    doc.load_buffer(page.body.data(), page.body.size());
    for (auto m : doc.child("ListVersionsResult").children("DeleteMarker")) {
      markerIds.emplace_back(m.child("VersionId").text().as_string());
    }
    if (page.xml("IsTruncated") != "true") break;
    keyMarker = page.xml("NextKeyMarker");
    versionMarker = page.xml("NextVersionIdMarker");
  }
  EXPECT_EQ(seen, expected);
  // Five entries at two a page: 2+2+1. The delete marker takes up a place like any version.
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(markerIds, (std::vector<std::string>{aMarker.header("x-amz-version-id")}));

  Reply one = client->s3("GET", "/list-bucket", "versions&prefix=other%2F&max-keys=10");
  EXPECT_EQ(one.xmlAll("Key"), (std::vector<std::string>{"other/c"}));
  EXPECT_EQ(one.xml("IsLatest"), "true");
}

}  // namespace
}  // namespace awsemu::testing
