// HTTPS verification against the emulator: a site served by its distribution at
// the emulator's edge (the routing function redirecting the alias), fetched
// through the real transport with the edge's CA and connections mapped to it on
// loopback, DNS answered by a scripted resolver. Every check passing for domain
// and alias, a changed object failing its digest, the apex and subdomain DNS
// proofs, a distribution change during the checks, missing host names, and the
// retained verification without a lifecycle record.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "naming/site_names.hpp"
#include "site/features.hpp"
#include "site/infra/cloudfront_ownership.hpp"
#include "site/releases/manifest.hpp"
#include "support/cloudfront_site.hpp"
#include "support/edge_client.hpp"
#include "support/scripted_resolver.hpp"
#include "support/site_content.hpp"

namespace vorlis::site {
namespace {

namespace cf = aws::cloudfront;
using testing::Caller;
using testing::edgeProbe;
using testing::Rights;

// Publishes a two-file release piece by piece, without a deploy. `admin_` builds the site with
// provisioning rights, while `verifier_` has runtime rights, the scripted DNS and the edge probe,
// and runs the checks.
class SiteVerify : public testing::SiteContentTest {
 protected:
  void SetUp() override {
    SiteContentTest::SetUp();
    // The features below are built from this configuration, so it has to be complete first.
    config().Aliases = {"www.example.com"};
    config().CanonicalDomain = "example.com";
    config().SourceDir = localDir().string();
    admin_ = features(Caller::kAdmin, Rights::kProvisioning);
    ASSERT_TRUE(admin_);
    ASSERT_TRUE(admin_->site.accountIdentity(ctx()));
    ASSERT_TRUE(admin_->infra.bucket.configure(ctx(), proven()));

    // The space and the question mark force percent-encoding in the URL: "a b?.txt" is fetched as
    // a%20b%3F.txt. The order matters too, as a test reads the index page's digest from files_[1].
    files_ = {localFile("a b?.txt", "spaced and asked", "text/plain"),
              localFile("index.html", "<h1>home</h1>")};
    // The id comes from the files and the prefix from the id, so other content would be stored
    // under another prefix.
    const std::string id = releaseID(files_);
    prefix_ = naming::releasePrefixFor(bucket(), id);
    UploadCounts counts;
    // Objects go up before the manifest, so the manifest never describes a file that is not stored
    // yet.
    ASSERT_TRUE(admin_->releases.objects.upload(mutation(), prefix_, files_, counts));
    ASSERT_TRUE(admin_->releases.manifests.write(mutation(), id, prefix_, files_));

    auto certificate = admin_->site.acm().RequestCertificate(
        ctx(), {.DomainName = "example.com", .ValidationMethod = "DNS", .SubjectAlternativeNames = hosts()});
    ASSERT_TRUE(certificate) << certificate.error().message();
    // No validation record is published in DNS; the emulator is told to issue the certificate so
    // that the distribution can use it.
    testing::emulatorControl(site(), "acm/issue", {{"certificate_arn", certificate->CertificateArn}});
    auto function = admin_->infra.routingFunction.ensure(mutation());
    ASSERT_TRUE(function) << function.error().message();

    // A viewer-request function runs before CloudFront looks in its cache, so the alias is
    // redirected without reaching the bucket.
    cf::DistributionConfig served = testing::siteDistributionConfig(
        config(), bucket(), "verify-1", {{.FunctionARN = *function, .EventType = "viewer-request"}});
    auto oac = admin_->infra.originAccess.ensure(mutation());
    ASSERT_TRUE(oac) << oac.error().message();
    auto origin = served.findOrigin(naming::ForBucket(bucket()).OriginID(bucket()));
    // CloudFront puts the origin path before the request path, and it must start with a slash. A
    // request for /index.html thus reads the key `prefix_` + "/index.html".
    origin->setOriginPath("/" + prefix_);
    origin->setOriginAccessControlId(*oac);
    served.setAliases(hosts());
    served.setDefaultRootObject("index.html");
    served.setViewerCertificate({.ACMCertificateArn = certificate->CertificateArn,
                                 .SSLSupportMethod = "sni-only",
                                 .MinimumProtocolVersion = "TLSv1.2_2021"});
    distribution_ = testing::createDistribution(ctx(), admin_->site.cloudfront(), served,
                                                cloudFrontOwnershipTags("vorlis", config().Domain));
    ASSERT_FALSE(distribution_.Id.empty());
    // Granting read access is a mutation that needs a lease, and it names the distribution, so it
    // comes after the creation. The lease is released before the outcome is asserted, so a failed
    // grant does not leave it held.
    auto held = admin_->leases.acquireReleaseMutationLease(
        ctx(), SiteTarget(AccountID(account()), Partition("aws"), BucketName(bucket())));
    ASSERT_TRUE(held) << held.error().message();
    Status granted = admin_->infra.policy.allowRead(held->mutation(), distribution_.Id);
    held->release();
    ASSERT_TRUE(granted) << granted.error().message();

    answerAsConfigured();
    verifier_ = features(Caller::kAdmin, Rights::kRuntime, edge());
    ASSERT_TRUE(verifier_);
  }

  // Used for both the certificate's names and the distribution's aliases, since CloudFront wants
  // every alias covered by the certificate.
  std::vector<std::string> hosts() const { return {"example.com", "www.example.com"}; }

  // The edge on loopback for every host name, trusted through the emulator's
  // CA, and the DNS of `dns_`.
  ManagerOptions edge() { return {.resolver = dns_, .https = edgeProbe(site().emulator())}; }

  // DNS as a correctly configured zone answers it: the alias a CNAME to the
  // distribution, the apex without one.
  void answerAsConfigured() {
    // Counts the lookup and runs the test's hook before answering, so a hook can change the site
    // in the middle of a verification. The alias gets the distribution's name with the trailing
    // dot of a fully qualified name; the apex gets its own name back, meaning it has no CNAME.
    dns_->cname = [this](const Context&, std::string_view host) -> Result<std::string> {
      ++lookups_;
      if (onLookup_) onLookup_();
      if (host == "www.example.com") return distribution_.DomainName + ".";
      return std::string(host);
    };
    dns_->host = [](const Context&, std::string_view) -> Result<std::vector<std::string>> {
      return std::vector<std::string>{"127.0.0.1"};
    };
  }

 public:
  // Public, unlike the rest of the fixture, because the free comparison and printing functions
  // below have to name it.
  struct Row {
    std::string url;
    std::string error;
  };

 protected:
  static std::vector<Row> rows(const VerifyResult& result) {
    std::vector<Row> out;
    for (const VerifyCheck& c : result.Checks)
      out.push_back({c.URL, c.Error});
    return out;
  }

  std::unique_ptr<SiteFeatures> admin_;
  std::unique_ptr<SiteFeatures> verifier_;
  // Shared with the verifier, so a test can replace its answers after the verifier is built.
  std::shared_ptr<testing::ScriptedResolver> dns_ = std::make_shared<testing::ScriptedResolver>();
  std::vector<sitefiles::File> files_;
  std::string prefix_;
  cf::Distribution distribution_;
  int lookups_ = 0;
  std::function<void()> onLookup_;
  // The ETags around a change made during a verification, kept here because the expected message
  // is put together after the hook has returned.
  std::string before_;
  std::string after_;
};

bool operator==(const SiteVerify::Row& a, const SiteVerify::Row& b) {
  return a.url == b.url && a.error == b.error;
}
// GoogleTest finds this by argument type and prints readable rows when a comparison fails.
void PrintTo(const SiteVerify::Row& r, std::ostream* os) {
  *os << r.url << " [" << r.error << "]";
}

TEST_F(SiteVerify, EveryHostServesThePublishedBytesAndTheAliasRedirectsFirst) {
  VerifyResult result;
  Status verified = verifier_->verifier.Verify(ctx(), /*all=*/true, /*wait=*/false, result);
  ASSERT_TRUE(verified) << verified.error().message();
  // Two hosts times two files give four checks, grouped by host and in the order of `files_`
  // within each.
  EXPECT_EQ(rows(result), (std::vector<Row>{{"https://example.com/a%20b%3F.txt", ""},
                                            {"https://example.com/", ""},
                                            {"https://www.example.com/a%20b%3F.txt", ""},
                                            {"https://www.example.com/", ""}}));
  EXPECT_TRUE(result.Successful());
  const VerifyCheck& alias = result.Checks[3];
  EXPECT_TRUE(alias.RedirectExpected);
  EXPECT_EQ(alias.RedirectStatus, 301);
  EXPECT_EQ(alias.RedirectWant, "https://example.com/");
  // The digest is of the page behind the redirect, so the check covers the content as well as the
  // 301.
  EXPECT_EQ(alias.Actual, files_[1].SHA256);
  EXPECT_FALSE(result.Checks[0].RedirectExpected);
}

TEST_F(SiteVerify, AChangedObjectFailsItsDigestAndTheOtherChecksStillRun) {
  // Written straight to the bucket, past the manifest. Both bodies are 13 bytes long, so the
  // length cannot give the change away; the digest has to.
  ASSERT_TRUE(s3().PutObject(ctx(), {.Bucket = bucket(),
                                     .Key = prefix_ + "/index.html",
                                     .Body = aws::http::Body::bytes("<h1>HOME</h1>"),
                                     .ContentType = "text/html",
                                     .ExpectedBucketOwner = account()}));
  VerifyResult result;
  // The call succeeds although checks fail: a mismatch is reported in the result, not in the
  // status.
  ASSERT_TRUE(verifier_->verifier.Verify(ctx(), false, false, result));
  ASSERT_EQ(result.Checks.size(), 4u);
  EXPECT_FALSE(result.Successful());
  for (const VerifyCheck& check : result.Checks) {
    SCOPED_TRACE(check.URL);
    EXPECT_EQ(check.Status, 200);
    // The index page fails on both hosts and the other file passes on both.
    EXPECT_EQ(check.passed(), check.Key != "index.html");
    if (check.Key == "index.html") {
      EXPECT_EQ(check.Actual, crypto::sha256Hex("<h1>HOME</h1>"));
    }
  }
}

TEST_F(SiteVerify, ApexWithoutCNAMENeedsBothNamesToResolveASubdomainNeedsItsCNAME) {
  const auto configuredHost = dns_->host;
  // Both names answer with themselves, so neither has a CNAME.
  dns_->cname = [](const Context&, std::string_view host) -> Result<std::string> {
    return std::string(host);
  };
  dns_->host = [this](const Context&, std::string_view host) -> Result<std::vector<std::string>> {
    // The apex resolves but the distribution does not, which is enough to fail the apex.
    if (host == distribution_.DomainName) return std::vector<std::string>{};
    return std::vector<std::string>{"127.0.0.1"};
  };
  VerifyResult result;
  Status verified = verifier_->verifier.Verify(ctx(), false, false, result);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message(), "hostname example.com or managed CloudFront distribution " +
                                            distribution_.DomainName + " returned no addresses");

  // With addresses back for both names the apex passes, and the call now stops at the alias:
  // resolving is not enough for a subdomain.
  dns_->host = configuredHost;
  verified = verifier_->verifier.Verify(ctx(), false, false, result);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message(),
            "hostname www.example.com does not CNAME to managed CloudFront "
            "distribution " +
                distribution_.DomainName);
  EXPECT_TRUE(result.Checks.empty());
}

TEST_F(SiteVerify, AConfigurationChangedDuringTheChecksFailsTheCallButKeepsTheChecks) {
  onLookup_ = [this] {
    onLookup_ = nullptr;
    auto got = admin_->site.cloudfront().GetDistributionConfig(ctx(), {.Id = distribution_.Id});
    ASSERT_TRUE(got && got->DistributionConfig);
    before_ = got->ETag;
    got->DistributionConfig->setPriceClass("PriceClass_200");
    auto updated = admin_->site.cloudfront().UpdateDistribution(
        ctx(),
        {.Id = distribution_.Id, .IfMatch = got->ETag, .DistributionConfig = *got->DistributionConfig});
    ASSERT_TRUE(updated) << updated.error().message();
    after_ = updated->ETag;
  };
  VerifyResult result;
  Status verified = verifier_->verifier.Verify(ctx(), false, false, result);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message(),
            "HTTPS verification snapshot changed concurrently: CloudFront "
            "configuration ETag changed from \"" +
                before_ + "\" to \"" + after_ + "\"");
  // The price class does not alter what is served, so all four checks pass and only the final
  // comparison of the configuration fails.
  EXPECT_EQ(result.Checks.size(), 4u);
  EXPECT_TRUE(result.Successful());
}

TEST_F(SiteVerify, MissingHostNamesAreNamedAsConfigured) {
  // The distribution still has the two names from SetUp, so the two added here are missing from
  // it. New features are built to verify against the wider list.
  config().Aliases = {"www.example.com", "Blog.example.com", "shop.example.com"};
  auto wider = features(Caller::kAdmin, Rights::kRuntime, edge());
  ASSERT_TRUE(wider);
  VerifyResult result;
  Status verified = wider->verifier.Verify(ctx(), false, false, result);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message(),
            "managed CloudFront distribution is missing configured "
            "hostname(s): Blog.example.com, "
            "shop.example.com");
  // The names are compared before any CNAME lookup.
  EXPECT_EQ(lookups_, 0);
}

TEST_F(SiteVerify, RetainedVerificationWithoutLifecycleRecordFailsBeforeAnyCheck) {
  VerifyResult result;
  // A leftover entry from an earlier call; the empty list at the end shows that a failing call
  // clears it.
  result.Checks.resize(1);
  Status verified = verifier_->verifier.VerifyRetained(ctx(), true, false, result);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message(),
            "managed CloudFront distribution does not match the protected "
            "retained release state");
  EXPECT_TRUE(result.Checks.empty());
}

}  // namespace
}  // namespace vorlis::site
