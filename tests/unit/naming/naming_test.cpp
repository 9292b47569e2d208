/*
 * Checks the names, keys and comments that tie AWS resources to a site, under a current namespace
 * (vorlis) and a legacy one (plovik). Names are mostly built from the namespace's slug and a
 * shortened SHA-256 of the domain, bucket or code, so the same input gives the same name again.
 * The recognising functions accept more than the producing ones write, because resources named
 * under either namespace must still be found. The tests compare literal strings, since a changed
 * name would no longer match what already exists.
 */
#include "naming/naming.hpp"

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "naming/site_names.hpp"

namespace vorlis::naming {
namespace {

// Both references are bound before the tests run and are shared by them; the tests only read
// through them.
const Namespace& cur = Namespace::current();
const Namespace& leg = Namespace::legacy();

TEST(Namespace, DerivedNamesAndKeys) {
  EXPECT_EQ(cur.Slug(), "vorlis");
  EXPECT_FALSE(cur.IsLegacy());
  EXPECT_TRUE(leg.IsLegacy());
  std::string bucket = cur.BucketName("123456789012", "example.com");
  // The bucket name joins the slug, the account and 12 hex digits of the domain's hash: 7 + 12 + 1
  // + 12 = 32 bytes. The domain's own length therefore does not change the size.
  EXPECT_EQ(bucket, "vorlis-123456789012-" + crypto::sha256Hex("example.com").substr(0, 12));
  EXPECT_EQ(bucket.size(), 32u);
  EXPECT_EQ(cur.OwnershipKey(), "_vorlis/ownership.json");
  EXPECT_EQ(leg.LifecycleKey(), "_plovik/lifecycle.json");
  EXPECT_EQ(cur.ReleasePrefix("abc"), "_vorlis/releases/abc");
  EXPECT_EQ(cur.MutationLockKey(), "_vorlis/locks/release-mutation.json");
  EXPECT_EQ(leg.ChecksumMetadataKey(), "plovik-sha256");
  EXPECT_EQ(cur.ReleaseMetadataKey(), "vorlis-release");
  EXPECT_EQ(cur.IAMPath(), "/vorlis/");
  EXPECT_EQ(cur.InlinePolicyName(), "vorlis-site-access");
  EXPECT_EQ(cur.OriginID("b"), "vorlis-b");
  EXPECT_EQ(siteID("example.com"), crypto::sha256Hex("example.com").substr(0, 16));
}

TEST(Namespace, BucketPrefixDecidesTheNamespace) {
  // The slug must be followed by a hyphen and match in case, so "vorlis" alone and "vorlisx-1" do
  // not count. ForBucket falls back to the legacy namespace for such names, while ForSiteBucket
  // returns nothing, which lets a caller tell a real match from the fallback.
  struct Case {
    const char* bucket;
    const char* forBucket;
    bool found;
  } cases[] = {
      {"vorlis-1-abc", "vorlis", true},    {"plovik-1-abc", "plovik", true}, {"vorlis", "plovik", false},
      {"my-site-bucket", "plovik", false}, {"vorlisx-1", "plovik", false},   {"Vorlis-1", "plovik", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ForBucket(c.bucket).Slug(), c.forBucket) << c.bucket;
    EXPECT_EQ(ForSiteBucket(c.bucket).has_value(), c.found) << c.bucket;
  }
  // A bucket with a name of the user's own carries no prefix, so its keys are looked up under the
  // legacy directory.
  EXPECT_EQ(ownershipKeyFor("my-site-bucket"), "_plovik/ownership.json");
  EXPECT_EQ(releasePrefixFor("vorlis-1-abc", "r1"), "_vorlis/releases/r1");
}

TEST(Namespace, ManagedByValuesAndInternalKeys) {
  EXPECT_TRUE(IsManagedByValue("vorlis"));
  EXPECT_TRUE(IsManagedByValue("plovik"));
  EXPECT_FALSE(IsManagedByValue("Vorlis"));
  EXPECT_EQ(AcceptedManagedByValues(), "vorlis or plovik");
  EXPECT_EQ(ForManagedByValue("plovik")->Slug(), "plovik");
  EXPECT_FALSE(ForManagedByValue("").has_value());

  // A key is internal when it is the namespace's directory itself or lies below it. The match
  // stops at a slash, so "_vorlisx" and "_vorlis.txt" are ordinary keys, and the directory has to
  // stand at the start of the key.
  struct Case {
    const char* key;
    bool internal;
  } cases[] = {{"_vorlis", true},   {"_plovik", true},      {"_vorlis/x", true},   {"_plovik/a/b", true},
               {"_vorlisx", false}, {"_vorlis.txt", false}, {"x/_vorlis/", false}, {"", false}};
  for (const auto& c : cases)
    EXPECT_EQ(IsInternalKey(c.key), c.internal) << c.key;
}

TEST(Namespace, ChecksumFromMetadataPrefersANonEmptyCurrentValue) {
  EXPECT_EQ(ChecksumFromMetadata({{"vorlis-sha256", "aa"}, {"plovik-sha256", "bb"}}), "aa");
  // A current entry that is present but empty must not hide the legacy checksum.
  EXPECT_EQ(ChecksumFromMetadata({{"vorlis-sha256", ""}, {"plovik-sha256", "bb"}}), "bb");
  EXPECT_EQ(ChecksumFromMetadata({{"other", "cc"}}), "");
}

TEST(SiteNames, ManagementCommentSwitchesFormAbove128Bytes) {
  // "Managed by plovik for " is 22 bytes.
  std::string at128(106, 'a');
  // 22 + 107 = 129 bytes, one over the limit, so this domain needs the short form with the site
  // ID.
  std::string at129(107, 'a');
  EXPECT_EQ(ExpectedManagementComment(at128), "Managed by plovik for " + at128);
  EXPECT_EQ(ExpectedManagementComment(at128).size(), 128u);
  EXPECT_EQ(ExpectedManagementComment(at129), "Managed by plovik; SiteId=" + siteID(at129));

  // Either namespace is recognised, but the domain has to match as well, so another site's comment
  // is not taken for this one's.
  EXPECT_TRUE(IsExpectedManagementComment("Managed by vorlis for example.com", "example.com"));
  EXPECT_TRUE(IsExpectedManagementComment("Managed by plovik for example.com", "example.com"));
  EXPECT_FALSE(IsExpectedManagementComment("Managed by vorlis for example.org", "example.com"));
  // The long form is recognised above the limit; the SiteId form only where the long form is too long.
  EXPECT_TRUE(IsExpectedManagementComment("Managed by vorlis for " + at129, at129));
  EXPECT_TRUE(IsExpectedManagementComment("Managed by vorlis; SiteId=" + siteID(at129), at129));
  // example.com fits the long form, so the SiteId form is no valid comment for it.
  EXPECT_FALSE(
      IsExpectedManagementComment("Managed by vorlis; SiteId=" + siteID("example.com"), "example.com"));
}

TEST(SiteNames, OACNameTruncatesAbove64Bytes) {
  std::string b57 = "vorlis-" + std::string(50, 'b');  // "vorlis-" + bucket is 64 bytes
  // With the 7-byte prefix this makes 65 bytes, one more than an uncut name may have.
  std::string b58 = b57 + "c";
  EXPECT_EQ(ExpectedOACName(b57), "vorlis-" + b57);
  EXPECT_EQ(ExpectedOACName(b57).size(), 64u);
  std::string cut = ExpectedOACName(b58);
  EXPECT_EQ(cut.size(), 64u);
  // 51 + 1 + 12 = 64 bytes. The hash covers the whole bucket name, so two long names that share
  // their first bytes still get different results.
  EXPECT_EQ(cut, ("vorlis-" + b58).substr(0, 51) + "-" + crypto::sha256Hex(b58).substr(0, 12));
  EXPECT_TRUE(IsExpectedOACName(cut, b58));
  // The 64-byte prefix cut is recognised but never produced.
  std::string prefixCut = ("vorlis-" + b58).substr(0, 64);
  EXPECT_NE(prefixCut, cut);
  EXPECT_TRUE(IsExpectedOACName(prefixCut, b58));
  // Only the bucket's own namespace is a candidate when the bucket carries a prefix.
  EXPECT_FALSE(IsExpectedOACName("plovik-" + b57, b57));
  // A bucket without a known prefix does not tell its namespace, so both are accepted.
  EXPECT_TRUE(IsExpectedOACName("plovik-free", "free"));
  EXPECT_TRUE(IsExpectedOACName("vorlis-free", "free"));
}

TEST(SiteNames, OriginIDCandidates) {
  // The origin ID follows the same rule as the access control name: a prefixed bucket fixes the
  // namespace, and any other bucket allows both.
  EXPECT_TRUE(IsExpectedOriginID("vorlis-vorlis-1", "vorlis-1"));
  EXPECT_FALSE(IsExpectedOriginID("plovik-vorlis-1", "vorlis-1"));
  EXPECT_TRUE(IsExpectedOriginID("plovik-mybucket", "mybucket"));
  EXPECT_TRUE(IsExpectedOriginID("vorlis-mybucket", "mybucket"));
  EXPECT_FALSE(IsExpectedOriginID("vorlis-other", "mybucket"));
}

TEST(SiteNames, OriginsCallerReferenceAndBuckets) {
  EXPECT_EQ(s3OriginDomain("b", "eu-west-1"), "b.s3.eu-west-1.amazonaws.com");
  EXPECT_EQ(originPath(""), "");
  EXPECT_EQ(originPath("/"), "");
  // The path gains a leading slash and loses the trailing one. An empty path and a lone slash both
  // mean the bucket's root and give an empty string.
  EXPECT_EQ(originPath("_vorlis/releases/r1/"), "/_vorlis/releases/r1");
  EXPECT_EQ(distributionCallerReference("example.com", "g1"),
            "vorlis-" + siteID("example.com") + "-generation-g1");
  // A configured bucket name wins over the derived one; the account and domain are used only when
  // it is empty.
  EXPECT_EQ(bucketName("configured", "1", "d"), "configured");
  EXPECT_EQ(bucketName("", "1", "d"), cur.BucketName("1", "d"));
  EXPECT_EQ(legacyBucketName("1", "d"), leg.BucketName("1", "d"));
}

TEST(SiteNames, RoutingFunctionARNValidation) {
  const std::string domain = "example.com";
  const std::string id = siteID(domain);
  const std::string prefix = "arn:aws:cloudfront::123456789012:function/";
  std::string code = "function handler(event) { return event.request; }";
  // The name includes 16 hex digits of the code's hash, so changed code gets a new name while the
  // site ID part stays the same.
  EXPECT_EQ(routingFunctionName(domain, code),
            "vorlis-route-" + id + "-" + crypto::sha256Hex(code).substr(0, 16));
  EXPECT_EQ(routingFunctionBaseNames(domain)[1], "plovik-route-" + id);

  // A name without a suffix is accepted, but a suffix that is present must be exactly 16 lowercase
  // hex digits: 15, 17 or uppercase ones fail. The site ID must be this domain's, and the
  // partition and account must be the ones passed in, even when the function name itself is right.
  struct Case {
    std::string arn;
    std::string error;  // empty: accepted
  } cases[] = {
      {prefix + "vorlis-route-" + id, ""},
      {prefix + "plovik-route-" + id, ""},
      {prefix + "vorlis-route-" + id + "-0123456789abcdef", ""},
      {prefix + "vorlis-route-" + id + "-0123456789abcde",
       "content-addressed CloudFront function suffix must be 16 lowercase hexadecimal characters"},
      {prefix + "vorlis-route-" + id + "-0123456789abcdef0",
       "content-addressed CloudFront function suffix must be 16 lowercase hexadecimal characters"},
      {prefix + "vorlis-route-" + id + "-0123456789ABCDEF",
       "content-addressed CloudFront function suffix must be 16 lowercase hexadecimal characters"},
      {prefix + "vorlis-route-0000000000000000",
       "CloudFront function ARN is not a managed routing function for this site"},
      {"arn:aws:cloudfront::999999999999:function/vorlis-route-" + id,
       "CloudFront function ARN is not in the expected partition and account"},
      {"arn:aws-cn:cloudfront::123456789012:function/vorlis-route-" + id,
       "CloudFront function ARN is not in the expected partition and account"},
  };
  for (const auto& c : cases) {
    auto got = ValidateManagedRoutingFunctionARN("aws", "123456789012", domain, c.arn);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.arn << ": " << got.error().message();
      // Success returns only the function name, which is what follows the ARN prefix.
      EXPECT_EQ(*got, c.arn.substr(prefix.size()));
    } else {
      ASSERT_FALSE(got.has_value()) << c.arn;
      EXPECT_EQ(got.error().message(), c.error) << c.arn;
    }
  }
}

}  // namespace
}  // namespace vorlis::naming
