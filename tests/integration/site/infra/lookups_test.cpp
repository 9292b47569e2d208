// The read-only lookups of the site's certificate, routing function and origin access control
// against the emulator: what is found, what is skipped, what is refused.

#include "site/infra/lookups.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "naming/naming.hpp"
#include "naming/site_names.hpp"
#include "site/infra/cloudfront_ownership.hpp"
#include "site/infra/origin_access.hpp"
#include "support/cloudfront_site.hpp"

namespace vorlis::site {
namespace {

// Each test seeds certificates, functions or controls in the emulator through the raw clients,
// then asks one lookup under m_->infra about them. The lookups return a result inside a result: an
// outer error means the lookup failed or refused, and an empty inner value means nothing was
// found. The tests check these two outcomes separately.
class Lookups : public testing::CloudFrontSiteTest {
 protected:
  // Because of the alias, a certificate for example.com alone is not enough for this site.
  // siteCertificate({}) relies on that to build one that gets skipped.
  void configure(config::Config& cfg) override { cfg.Aliases = {"www.example.com"}; }

  // A certificate request with ACM's own idempotency; its ARN.
  std::string requestCertificate(std::string domain, std::vector<std::string> alternatives,
                                 std::vector<aws::acm::Tag> tags) {
    // ACM answers a repeated idempotency token with the certificate it already made. The counter
    // gives "t1", "t2" and so on, so two otherwise identical requests yield two certificates.
    auto requested =
        m_->site.acm().RequestCertificate(ctx(), {.DomainName = std::move(domain),
                                                  .ValidationMethod = "DNS",
                                                  .SubjectAlternativeNames = std::move(alternatives),
                                                  .IdempotencyToken = "t" + std::to_string(++tokens_),
                                                  .Tags = std::move(tags)});
    // A fatal ASSERT needs a function returning void, so a failed request is recorded here and the
    // test runs on with an empty ARN.
    EXPECT_TRUE(requested) << (requested ? "" : requested.error().message());
    return requested ? requested->CertificateArn : "";
  }
  // With the default argument the certificate meets every condition of the lookup except being
  // issued. Tests spoil one property at a time from here.
  std::string siteCertificate(std::vector<std::string> alternatives = {"www.example.com"}) {
    return requestCertificate("example.com", std::move(alternatives),
                              {{"ManagedBy", "vorlis"}, {"Domain", "example.com"}});
  }
  // A DNS-validated certificate stays pending after the request; this control call moves it to
  // issued without any DNS record.
  void issue(const std::string& arn) {
    testing::emulatorControl(site(), "acm/issue", {{"certificate_arn", arn}});
  }

  // Flattens the nested result. A lookup error also comes back as nullopt, but the EXPECT has
  // already failed the test by then, so expecting nullopt cannot hide an error.
  std::optional<std::string> found() {
    auto certificate = m_->infra.certificate.find(ctx());
    EXPECT_TRUE(certificate) << certificate.error().message();
    if (!certificate || !*certificate) return std::nullopt;
    return (*certificate)->CertificateArn;
  }

  int tokens_ = 0;
};

// The emulator chooses the ARNs, so the test cannot know whether a or b sorts first. Taking
// std::max both times makes the issued certificate the later one in either case, and a lookup that
// simply took the lowest ARN would return the pending one.
TEST_F(Lookups, AnIssuedCertificateIsPreferredWhateverTheARNs) {
  std::string a = siteCertificate();
  std::string b = siteCertificate();
  // The issued one sorts after the pending one by ARN.
  issue(std::max(a, b));
  EXPECT_EQ(found(), std::max(a, b));
}

TEST_F(Lookups, CertificatesThatAreNotProvablyTheSitesAreSkipped) {
  // Right names and right manager, but the Domain tag says example.org, so the certificate belongs
  // to another site.
  const std::string foreignDomainTag = requestCertificate(
      "example.com", {"www.example.com"}, {{"ManagedBy", "vorlis"}, {"Domain", "example.org"}});
  const std::string untagged = requestCertificate("example.com", {"www.example.com"}, {});
  const std::string withoutAlias = siteCertificate({});
  const std::string denied = siteCertificate();
  // The tags are right and both names are covered, but the primary name is the alias and not the
  // site's domain.
  const std::string otherPrimary = requestCertificate("www.example.com", {"example.com"},
                                                      {{"ManagedBy", "vorlis"}, {"Domain", "example.com"}});
  // All five are issued, so a pending status cannot be the reason any of them is passed over.
  for (const std::string& arn : {foreignDomainTag, untagged, withoutAlias, denied, otherPrimary})
    issue(arn);
  // The fault has to last through both lookups below. If the second one could read the tags of
  // this issued certificate, it would be preferred to the pending one and the test would fail.
  awsemu::Fault deny = testing::failing("ListTagsForCertificate", 403, "AccessDeniedException", -1);
  // Limits the denial to one ARN; the tags of the other certificates stay readable.
  deny.keyPrefix = denied;
  fault(deny);

  EXPECT_EQ(found(), std::nullopt);

  // It qualifies in everything but its status, so a pending certificate is still returned when no
  // issued one qualifies.
  const std::string pending = siteCertificate();
  // Drops the requests of the first lookup, so that the count below covers one lookup only.
  resetCounters();
  EXPECT_EQ(found(), pending);
  // Five candidates by domain name (not the one for www.example.com), tags read for each.
  EXPECT_EQ(requests("ListTagsForCertificate"), 5u);
}

// A denied tag read skips one certificate, but another failure leaves ownership undecided.
// Reporting "none found" then could lead a caller to request a second certificate, so the lookup
// has to end with an error.
TEST_F(Lookups, ACertificateTagFailureOtherThanDenialEndsTheLookup) {
  const std::string arn = siteCertificate();
  fault(testing::failing("ListTagsForCertificate", 400, "InvalidArnException", -1));
  // Calls find directly, since the found() helper would record the expected error as a test
  // failure.
  auto certificate = m_->infra.certificate.find(ctx());
  ASSERT_FALSE(certificate);
  EXPECT_TRUE(certificate.error().message().starts_with(
      "inspect ACM certificate " + arn + " ownership tags: inspect certificate ownership tags: "))
      << certificate.error().message();
}

TEST_F(Lookups, RoutingFunctionIsFoundAbsentOrRefused) {
  // The name depends on the code as well as the domain: the same domain with "other code" gives a
  // different name, which is why the second inspect below finds nothing.
  const std::string name = naming::routingFunctionName(config().Domain, "code");
  const std::string arn = testing::createPublishedFunction(ctx(), cf(), name, comment(), siteTags());

  auto inspected = m_->infra.routingFunction.inspect(ctx(), target(), name);
  ASSERT_TRUE(inspected) << inspected.error().message();
  ASSERT_TRUE(*inspected);
  EXPECT_EQ((*inspected)->FunctionSummary->FunctionMetadata.FunctionARN, arn);
  // CloudFront wants the current ETag as If-Match on a later update or delete, so the lookup has
  // to hand it over with the summary.
  EXPECT_FALSE((*inspected)->ETag.empty());

  auto gone = m_->infra.routingFunction.inspect(ctx(), target(),
                                                naming::routingFunctionName(config().Domain, "other code"));
  ASSERT_TRUE(gone) << gone.error().message();
  EXPECT_FALSE(*gone);

  // Comment and tags are those of the site, which leaves the name as the only ground for refusal.
  testing::createPublishedFunction(ctx(), cf(), "hand-made", comment(), siteTags());
  const std::string foreign = naming::routingFunctionName(config().Domain, "foreign");
  // The reverse case: the name has the managed form, but the tags name another manager and lack
  // the other required ones.
  testing::createPublishedFunction(ctx(), cf(), foreign, comment(), {{{"ManagedBy", "someone"}}});
  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"hand-made",
       "refusing CloudFront Function hand-made because its ARN is not the exact managed site identity"},
      {foreign,
       "refusing to adopt or mutate CloudFront Function " + foreign +
           ": required ManagedBy=vorlis or plovik, Domain=example.com, and SiteId tags do not match"},
  };
  for (const Case& tc : cases) {
    auto refused = m_->infra.routingFunction.inspect(ctx(), target(), tc.name);
    ASSERT_FALSE(refused) << tc.name;
    EXPECT_EQ(refused.error().message(), tc.error);
  }

  // The function exists and was found above, so this shows that a failed describe is passed on as
  // an error and not taken for absence.
  fault(testing::failing("DescribeFunction", 400, "InvalidArgument"));
  auto failed = m_->infra.routingFunction.inspect(ctx(), target(), name);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(
      failed.error().message().starts_with("describe managed CloudFront routing function " + name + ": "));
}

TEST_F(Lookups, OriginAccessControlWithTheSitesNameButForeignDescriptionIsRefused) {
  const std::string& bucket = bucket_;
  auto none = m_->infra.originAccess.find(ctx(), siteWithBucket(bucket));
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(*none);

  // Starts from the valid configuration and changes the description alone, so the refusal can only
  // come from that field.
  auto foreign = siteOriginAccessControlConfig(BucketName(bucket), config().Domain);
  foreign.Description = "made by hand";
  createOAC(foreign);
  auto refused = m_->infra.originAccess.find(ctx(), siteWithBucket(bucket));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "refusing to reuse or delete CloudFront OAC \"" + naming::ExpectedOACName(bucket) +
                "\": its description or signing configuration is not owned by this site");
}

TEST_F(Lookups, OriginAccessControlUnderTheLegacyCutNameIsFoundUnlessDenied) {
  // The bucket name has 7 + 51 = 58 characters. Another "vorlis-" in front makes 65, one more than
  // the 64 CloudFront allows for a control's name, so a shortened name comes into play.
  const std::string bucket = "vorlis-" + std::string(51, 'b');
  auto legacy = siteOriginAccessControlConfig(BucketName(bucket), config().Domain);
  legacy.Name = naming::truncatedOACName("vorlis", bucket);
  const std::string id = createOAC(legacy);

  auto found = m_->infra.originAccess.find(ctx(), siteWithBucket(bucket));
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->Id, id);

  // The listing still shows the control; only reading this one id is denied. For a legacy
  // candidate that counts as not found, and the lookup itself succeeds.
  awsemu::Fault deny = testing::failing("GetOriginAccessControl", 403, "AccessDenied", 1);
  deny.keyPrefix = id;
  fault(deny);
  auto skipped = m_->infra.originAccess.find(ctx(), siteWithBucket(bucket));
  ASSERT_TRUE(skipped) << skipped.error().message();
  EXPECT_FALSE(*skipped);

  // A legacy candidate that does not validate is skipped, not refused.
  const std::string other = "vorlis-" + std::string(51, 'c');
  // A second bucket keeps the control created above out of this lookup. Everything but the signing
  // behavior is valid here.
  auto unsigned_ = siteOriginAccessControlConfig(BucketName(other), config().Domain);
  unsigned_.Name = naming::truncatedOACName("vorlis", other);
  unsigned_.SigningBehavior = "never";
  createOAC(unsigned_);
  auto notValid = m_->infra.originAccess.find(ctx(), siteWithBucket(other));
  ASSERT_TRUE(notValid) << notValid.error().message();
  EXPECT_FALSE(*notValid);
}

}  // namespace
}  // namespace vorlis::site
