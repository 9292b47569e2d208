// The pure parts of the CloudFront ownership proofs and of the read-only lookups: tag sets, a
// distribution's own claims, an origin access control's configuration, certificate coverage and
// order, and where the site's origin access control may be in a listing.

#include "site/infra/cloudfront_ownership.hpp"

#include <gtest/gtest.h>

#include "naming/naming.hpp"
#include "naming/site_names.hpp"
#include "site/infra/lookups.hpp"
#include "site/infra/origin_access.hpp"

namespace vorlis::site {
namespace {

using aws::cloudfront::Tag;

constexpr std::string_view kDomain = "example.com";
// The prefix decides which generation's origin id and access control name are expected for this
// bucket.
constexpr std::string_view kBucket = "vorlis-111122223333-a379a6f6eeaf";
constexpr std::string_view kRegion = "eu-west-1";

TEST(CloudFrontTags, MatchOnlyTheSitesExactValues) {
  // The SiteId is computed from the domain, so the SiteId of another domain contradicts the Domain
  // tag next to it.
  const std::string site = naming::siteID(kDomain);
  struct Case {
    const char* what;
    std::vector<Tag> tags;
    bool match;
  };
  // Tags are read as key and value with a later entry replacing an earlier one: Domain "other.com"
  // followed by "example.com" counts as "example.com". Foreign keys are ignored, but the three
  // ownership keys must all be there, and even the domain is compared with its letter case.
  const Case cases[] = {
      {"current", {{"ManagedBy", "vorlis"}, {"Domain", "example.com"}, {"SiteId", site}}, true},
      {"legacy", {{"ManagedBy", "plovik"}, {"Domain", "example.com"}, {"SiteId", site}}, true},
      {"extra tags",
       {{"Team", "web"}, {"ManagedBy", "vorlis"}, {"Domain", "example.com"}, {"SiteId", site}},
       true},
      {"a later duplicate wins",
       {{"ManagedBy", "vorlis"}, {"Domain", "other.com"}, {"SiteId", site}, {"Domain", "example.com"}},
       true},
      {"SiteId of another domain",
       {{"ManagedBy", "vorlis"}, {"Domain", "example.com"}, {"SiteId", naming::siteID("example.org")}},
       false},
      {"Domain in other letter case",
       {{"ManagedBy", "vorlis"}, {"Domain", "Example.com"}, {"SiteId", site}},
       false},
      {"ManagedBy of another tool",
       {{"ManagedBy", "Vorlis"}, {"Domain", "example.com"}, {"SiteId", site}},
       false},
      {"no SiteId", {{"ManagedBy", "vorlis"}, {"Domain", "example.com"}}, false},
      {"no tags", {}, false},
  };
  for (const Case& tc : cases)
    EXPECT_EQ(cloudFrontTagsMatchSite(tc.tags, kDomain), tc.match) << tc.what;

  // The tags the site writes must pass its own proof. Otherwise it would refuse a distribution it
  // had just created.
  EXPECT_TRUE(cloudFrontTagsMatchSite(cloudFrontOwnershipTags("vorlis", kDomain).Items, kDomain));
}

// A distribution configuration with one origin.
aws::cloudfront::DistributionConfig distribution(std::string_view comment, std::string_view originID,
                                                 std::string_view originDomain, bool s3Origin = true) {
  aws::cloudfront::DistributionConfig config;
  config.setComment(comment);
  // The returned reference edits the element inside config, so the S3 setting made through it
  // below is part of the returned configuration.
  aws::cloudfront::OriginRef origin = config.addOrigin(originID, originDomain);
  // Without this element the origin counts as a custom one, even when its domain name is that of
  // an S3 bucket.
  if (s3Origin) origin.setS3OriginConfig("");
  return config;
}

TEST(DistributionIdentityStructure, AcceptsTheSitesPrivateOriginOfEitherGeneration) {
  const aws::cloudfront::DistributionSummary summary{.Id = "E2EXAMPLE"};
  const std::string origin = naming::s3OriginDomain(kBucket, kRegion);
  const std::string current = naming::ExpectedManagementComment(kDomain);

  // The origin id is the prefix plus the whole bucket name. The bucket name starts with the same
  // prefix, so the id begins with the prefix twice.
  auto config = distribution(current, "vorlis-" + std::string(kBucket), origin);
  EXPECT_TRUE(
      validateDistributionIdentityStructure(&summary, &config, BucketName(kBucket), kDomain, kRegion));

  // The earlier generation's bucket, comment and origin id.
  const std::string legacyBucket = "plovik-111122223333-a379a6f6eeaf";
  config = distribution("Managed by plovik for example.com", "plovik-" + legacyBucket,
                        naming::s3OriginDomain(legacyBucket, kRegion));
  // A further origin that the site does not know must not spoil the proof. One matching origin is
  // enough.
  config.addOrigin("logs", "logs.example.net");
  EXPECT_TRUE(
      validateDistributionIdentityStructure(&summary, &config, BucketName(legacyBucket), kDomain, kRegion));
}

// Each case breaks one property of a configuration that would otherwise be accepted, so a refusal
// can be traced to that property.
TEST(DistributionIdentityStructure, Refusals) {
  const aws::cloudfront::DistributionSummary summary{.Id = "E2EXAMPLE"};
  const std::string comment = naming::ExpectedManagementComment(kDomain);
  const std::string originID = "vorlis-" + std::string(kBucket);
  const std::string origin = naming::s3OriginDomain(kBucket, kRegion);
  // Three cases share this message: id, domain name and S3 kind must agree on the same origin, and
  // an origin that misses one of them is treated as not found.
  const std::string missingOrigin =
      "refusing to adopt or mutate CloudFront distribution E2EXAMPLE: expected private S3 origin " + origin +
      " was not found";
  struct Case {
    const char* what;
    aws::cloudfront::DistributionConfig config;
    std::string error;
  };
  // Built by hand, because distribution() always adds an origin.
  aws::cloudfront::DistributionConfig noOrigins;
  noOrigins.setComment(comment);
  const Case cases[] = {
      {"another comment", distribution("Managed by hand", originID, origin),
       "refusing to adopt or mutate CloudFront distribution E2EXAMPLE: management comment does not match"},
      {"no origins", noOrigins,
       "refusing to adopt or mutate CloudFront distribution E2EXAMPLE: it has no origins"},
      {"a custom origin", distribution(comment, originID, origin, false), missingOrigin},
      {"the bucket in another region",
       distribution(comment, originID, naming::s3OriginDomain(kBucket, "us-east-1")), missingOrigin},
      {"the legacy origin id of a current bucket",
       distribution(comment, "plovik-" + std::string(kBucket), origin), missingOrigin},
  };
  for (const Case& tc : cases) {
    Status valid =
        validateDistributionIdentityStructure(&summary, &tc.config, BucketName(kBucket), kDomain, kRegion);
    // Stops the test when a configuration is accepted by mistake, since valid.error() below exists
    // only on a refusal.
    ASSERT_FALSE(valid) << tc.what;
    EXPECT_EQ(valid.error().message(), tc.error) << tc.what;
  }
  // Must be const: the list below deduces one pair type from both elements, so &config and the
  // cast null pointer need the same pointer type.
  const auto config = distribution(comment, originID, origin);
  // Either pointer may be null, and each is tried with the other one valid. The message names no
  // distribution id, even in the round where the summary is there to supply one.
  for (auto [s, c] :
       {std::pair{&summary, static_cast<const aws::cloudfront::DistributionConfig*>(nullptr)},
        std::pair{static_cast<const aws::cloudfront::DistributionSummary*>(nullptr), &config}}) {
    Status valid = validateDistributionIdentityStructure(s, c, BucketName(kBucket), kDomain, kRegion);
    ASSERT_FALSE(valid);
    EXPECT_EQ(valid.error().message(),
              "refusing to adopt CloudFront distribution with incomplete AWS metadata");
  }
}

// Starts from the configuration the site itself would create and then changes one field at a time.
TEST(OriginAccessControlValidation, AcceptsOnlyTheExactSigningConfiguration) {
  // One message covers each mismatch, so the loop below can compare the whole text whichever field
  // is wrong.
  const std::string refusal = "refusing to reuse or delete CloudFront OAC \"vorlis-" + std::string(kBucket) +
                              "\": its description or signing configuration is not owned by this site";
  // What the site creates must pass its own check. Otherwise a second deploy would refuse the
  // access control of the first.
  EXPECT_TRUE(validateOriginAccessControl(siteOriginAccessControlConfig(BucketName(kBucket), kDomain),
                                          BucketName(kBucket), kDomain));

  // A domain whose long comment exceeds CloudFront's limit: the long form is still recognised.
  const std::string longDomain = std::string(60, 'a') + "." + std::string(60, 'b') + ".example.com";
  // The domain is 60 + 1 + 60 + 12 = 133 bytes and the words before it are 22, so the long
  // description has 155 bytes.
  auto longForm = siteOriginAccessControlConfig(BucketName(kBucket), longDomain);
  longForm.Description = "Managed by vorlis for " + longDomain;
  // Guards the premise of the case: if the limit were raised above 155 bytes, the long form would
  // no longer be the special one and the next line would prove nothing.
  ASSERT_GT(longForm.Description.size(), naming::kMaxCommentBytes);
  EXPECT_TRUE(validateOriginAccessControl(longForm, BucketName(kBucket), longDomain));

  struct Case {
    const char* what;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*change)(aws::cloudfront::OriginAccessControlConfig&);
  };
  const Case cases[] = {
      {"signing never", [](auto& c) { c.SigningBehavior = "never"; }},
      {"signing no-override", [](auto& c) { c.SigningBehavior = "no-override"; }},
      {"another protocol", [](auto& c) { c.SigningProtocol = "sigv4a"; }},
      {"another origin type", [](auto& c) { c.OriginAccessControlOriginType = "mediastore"; }},
      {"a foreign description", [](auto& c) { c.Description = "made by hand"; }},
      {"another name", [](auto& c) { c.Name = "vorlis-other-bucket"; }},
  };
  for (const Case& tc : cases) {
    // A fresh configuration for each case keeps the changes apart, so exactly one field is wrong
    // each time.
    auto config = siteOriginAccessControlConfig(BucketName(kBucket), kDomain);
    tc.change(config);
    Status valid = validateOriginAccessControl(config, BucketName(kBucket), kDomain);
    ASSERT_FALSE(valid) << tc.what;
    EXPECT_EQ(valid.error().message(), refusal) << tc.what;
  }
  // No configuration at all is refused as well and must not be taken for a match.
  EXPECT_FALSE(validateOriginAccessControl(std::nullopt, BucketName(kBucket), kDomain));
}

TEST(OriginAccessControlCandidates, FirstExpectedNameAndLegacyCutsInListingOrder) {
  // 58 bytes: "vorlis-" + bucket is 65 bytes, so the expected name is hashed and the 64-byte cut is a
  // legacy candidate.
  const std::string bucket = "vorlis-" + std::string(51, 'b');
  ASSERT_EQ(bucket.size(), 58u);
  const std::string expected = naming::ExpectedOACName(bucket);
  // The cut drops only the last byte of the 65, so it is as long as the hashed name and the two
  // can be told apart by content alone.
  const std::string cut = ("vorlis-" + bucket).substr(0, 64);
  // If the two names were equal, one entry would fit both roles and the expectations below would
  // lose their meaning.
  ASSERT_NE(expected, cut);
  ASSERT_EQ(expected.size(), 64u);

  // The listing starts with a legacy cut, so the expected name must be found by comparison and not
  // by position. Both names appear twice, and "other" must be left out of both results.
  std::vector<aws::cloudfront::OriginAccessControlSummary> listing = {{.Id = "L1", .Name = cut},
                                                                      {.Id = "X", .Name = "other"},
                                                                      {.Id = "E1", .Name = expected},
                                                                      {.Id = "E2", .Name = expected},
                                                                      {.Id = "L2", .Name = cut}};
  OriginAccessControlCandidates found = originAccessControlCandidates(listing, BucketName(bucket));
  // The first match wins, so the later duplicate E2 does not replace E1.
  EXPECT_EQ(found.expectedID, "E1");
  // All legacy matches are kept, in the order of the listing, because the name alone does not show
  // which one belongs to the site.
  EXPECT_EQ(found.legacyIDs, (std::vector<std::string>{"L1", "L2"}));

  // 57 bytes make exactly 64: no hash and no legacy candidate.
  const std::string exact = "vorlis-" + std::string(50, 'b');
  ASSERT_EQ(naming::ExpectedOACName(exact), "vorlis-" + exact);
  listing = {{.Id = "E", .Name = "vorlis-" + exact}};
  found = originAccessControlCandidates(listing, BucketName(exact));
  EXPECT_EQ(found.expectedID, "E");
  EXPECT_TRUE(found.legacyIDs.empty());
}

TEST(CertificateLookup, CoverageOwnershipAndOrder) {
  const std::vector<std::string> domains = {"example.com", "www.example.com"};
  // Coverage ignores letter case, order and additional names. Only a missing domain counts against
  // the certificate.
  EXPECT_TRUE(certificateCovers(
      std::vector<std::string>{"WWW.Example.com", "example.com", "extra.example.com"}, domains));
  EXPECT_FALSE(certificateCovers(std::vector<std::string>{"example.com", "*.example.com"}, domains));
  EXPECT_FALSE(certificateCovers(std::vector<std::string>{}, domains));

  // Either generation's ManagedBy is accepted and no SiteId is needed, unlike the tags of a
  // distribution. The Domain tag still has to match, and a missing ManagedBy is a refusal.
  EXPECT_TRUE(certificateTagsOwnedBySite({{"ManagedBy", "plovik"}, {"Domain", "example.com"}}, kDomain));
  EXPECT_FALSE(certificateTagsOwnedBySite({{"ManagedBy", "vorlis"}, {"Domain", "example.org"}}, kDomain));
  EXPECT_FALSE(certificateTagsOwnedBySite({{"ManagedBy", "other"}, {"Domain", "example.com"}}, kDomain));
  EXPECT_FALSE(certificateTagsOwnedBySite({{"Domain", "example.com"}}, kDomain));

  std::vector<aws::acm::CertificateSummary> all = {
      {.CertificateArn = "arn:c", .DomainName = "example.com", .Status = "PENDING_VALIDATION"},
      {.CertificateArn = "arn:z", .DomainName = "EXAMPLE.com", .Status = "ISSUED"},
      {.CertificateArn = "arn:a", .DomainName = "example.com", .Status = "PENDING_VALIDATION"},
      {.CertificateArn = "arn:b", .DomainName = "www.example.com", .Status = "ISSUED"},
      {.CertificateArn = "arn:y", .DomainName = "example.com", .Status = "ISSUED"},
  };
  std::vector<std::string> order;
  for (const auto& c : certificateCandidates(all, kDomain))
    order.push_back(c.CertificateArn);
  EXPECT_EQ(order, (std::vector<std::string>{"arn:y", "arn:z", "arn:a", "arn:c"}));
}

}  // namespace
}  // namespace vorlis::site
