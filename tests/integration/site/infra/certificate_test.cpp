// The site's certificate against the emulator's ACM through the product's client stack: requested
// once per lifecycle generation (also when the answer is lost) and recorded in the generation, found
// again by later runs, never requested without a generation or a lease, and its validation records
// awaited on the manager's clock.

#include "site/infra/certificate.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "site/infra/lifecycle.hpp"
#include "site/releases/lease.hpp"
#include "support/cloudfront_site.hpp"
#include "support/lease_fixture.hpp"

namespace vorlis::site {
namespace {

namespace acm = aws::acm;
using testing::Caller;
using testing::Rights;

class SiteCertificate : public testing::LeaseTest {
 protected:
  void SetUp() override {
    LeaseTest::SetUp();
    config().Aliases = {"www.example.com"};
    m_ = siteManager();
    lease_ = acquire(*m_);
    ASSERT_TRUE(lease_);
    auto lifecycle = m_->infra.lifecycle.prepare(lease_.mutation(), "E2TESTOAC");
    ASSERT_TRUE(lifecycle) << lifecycle.error().message();
    lifecycle_ = std::move(*lifecycle);
    resetCounters();
  }
  void TearDown() override {
    lease_.reset();
    m_.reset();
  }

  // A manager for the current `config()` that has read its identity and proved the bucket's
  // ownership, as every operation does first.
  std::unique_ptr<SiteFeatures> siteManager() {
    auto m = features(Caller::kAdmin, Rights::kProvisioning);
    EXPECT_TRUE(m && m->site.accountIdentity(ctx()));
    auto owned = m->infra.bucket.prove(ctx(), target());
    EXPECT_TRUE(owned) << owned.error().message();
    return m;
  }

  Result<EnsuredCertificate> ensure(SiteFeatures& m, lifecycleGenerationState* lifecycle, LeaseFence& lease) {
    Mutation mutation(lease_->context(), lease, proven());
    return m.infra.certificate.ensure(mutation, lifecycle);
  }
  EnsuredCertificate ensured() {
    auto c = ensure(*m_, &lifecycle_, *lease_.get());
    EXPECT_TRUE(c) << c.error().message();
    return c ? *c : EnsuredCertificate{};
  }

  acm::CertificateDetail describe(const std::string& arn) {
    auto d = m_->site.acm().DescribeCertificate(ctx(), {.CertificateArn = arn});
    EXPECT_TRUE(d && d->Certificate) << (d ? "no certificate" : d.error().message());
    return d && d->Certificate ? *d->Certificate : acm::CertificateDetail{};
  }
  std::vector<std::string> certificates() {
    auto all = m_->site.acm().ListAllCertificates(ctx(), {});
    EXPECT_TRUE(all) << all.error().message();
    std::vector<std::string> arns;
    for (const acm::CertificateSummary& c : all ? *all : std::vector<acm::CertificateSummary>{})
      arns.push_back(c.CertificateArn);
    return arns;
  }
  // The certificate the stored lifecycle record names.
  std::string recordedCertificate() {
    auto record = m_->infra.lifecycle.read(ctx(), proven());
    EXPECT_TRUE(record && *record) << (record ? "no record" : record.error().message());
    return record && *record ? (*record)->CertificateARN : "";
  }

  testing::TestLease lease_;
  lifecycleGenerationState lifecycle_;
};

TEST_F(SiteCertificate, IsRequestedOnceRecordedAndFoundByLaterRuns) {
  const EnsuredCertificate created = ensured();
  ASSERT_FALSE(created.ARN.empty());
  EXPECT_EQ(requests("RequestCertificate"), 1u);
  EXPECT_EQ(created.Status, "PENDING_VALIDATION");
  auto tags = m_->site.acm().ListTagsForCertificate(ctx(), {.CertificateArn = created.ARN});
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->Tags, (std::vector<acm::Tag>{{"ManagedBy", "vorlis"}, {"Domain", "example.com"}}));

  // One record per validated name, as ACM publishes it, relative to the zone and without the dot.
  const acm::CertificateDetail detail = describe(created.ARN);
  EXPECT_EQ(detail.SubjectAlternativeNames, (std::vector<std::string>{"example.com", "www.example.com"}));
  ASSERT_EQ(created.ValidationRecords.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const DNSRecord& record = created.ValidationRecords[i];
    const acm::ResourceRecord& published = *detail.DomainValidationOptions[i].ResourceRecord;
    EXPECT_EQ(record.Domain, detail.SubjectAlternativeNames[i]);
    EXPECT_EQ(record.Type, "CNAME");
    EXPECT_EQ(record.Host + ".example.com.", published.Name);
    EXPECT_EQ(record.Value + ".", published.Value);
    EXPECT_EQ(record.TTL, "Automatic");
  }

  // The generation records the certificate, in memory and in the bucket.
  EXPECT_EQ(lifecycle_.CertificateARN, created.ARN);
  EXPECT_EQ(recordedCertificate(), created.ARN);

  // The next run finds it and writes nothing; once issued it says so.
  resetCounters();
  EXPECT_EQ(ensured().ARN, created.ARN);
  EXPECT_EQ(requests("RequestCertificate") + requests("PutObject"), 0u);
  testing::emulatorControl(site(), "acm/issue", {{"certificate_arn", created.ARN}});
  const EnsuredCertificate issued = ensured();
  EXPECT_EQ(issued.ARN, created.ARN);
  EXPECT_EQ(issued.Status, "ISSUED");
  EXPECT_EQ(issued.ValidationRecords.size(), 2u);
  EXPECT_EQ(certificates().size(), 1u);
}

TEST_F(SiteCertificate, CoverageIgnoresLetterCaseAndNoAliasesRequestsTheDomainAlone) {
  // Someone's earlier run left the site's certificate with the alias in lower case.
  auto earlier = m_->site.acm().RequestCertificate(
      ctx(), siteCertificateRequest(config(), BucketName(bucket_), "earlier-run-token"));
  ASSERT_TRUE(earlier) << earlier.error().message();
  config().Aliases = {"WWW.Example.com"};
  auto upper = siteManager();
  resetCounters();
  auto found = ensure(*upper, &lifecycle_, *lease_.get());
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->ARN, earlier->CertificateArn);
  EXPECT_EQ(requests("RequestCertificate"), 0u);
  EXPECT_EQ(recordedCertificate(), earlier->CertificateArn);

  // Without aliases that certificate still covers the site, so a certificate for the domain alone
  // is only requested once the old one is gone; its request names no alternative names (the
  // emulator refuses an empty list).
  config().Aliases = {};
  auto bare = siteManager();
  ASSERT_TRUE(bare->site.acm().DeleteCertificate(ctx(), {.CertificateArn = earlier->CertificateArn}));
  auto requested = ensure(*bare, &lifecycle_, *lease_.get());
  ASSERT_TRUE(requested) << requested.error().message();
  EXPECT_NE(requested->ARN, earlier->CertificateArn);
  EXPECT_EQ(describe(requested->ARN).SubjectAlternativeNames, std::vector<std::string>{"example.com"});
  EXPECT_EQ(requested->ValidationRecords.size(), 1u);
  EXPECT_EQ(recordedCertificate(), requested->ARN);
}

TEST_F(SiteCertificate, WithoutPublishedRecordsTheWaitPollsEverySecondForThirtySeconds) {
  testing::emulatorControl(site(), "acm/settings", {{"record_delay_seconds", 3600}});
  const Time start = clock()->now();
  const EnsuredCertificate pending = ensured();
  EXPECT_EQ(pending.Status, "PENDING_VALIDATION");
  EXPECT_TRUE(pending.ValidationRecords.empty());
  // Asked at 0, 1, ... 29 seconds of the manager's clock; at 30 the latest answer counts.
  EXPECT_EQ(requests("DescribeCertificate"), 30u);
  EXPECT_EQ(clock()->now().sub(start), std::chrono::seconds(30));

  // Once ACM has published them, the first answer is returned at once.
  testing::emulatorControl(site(), "clock/advance", {{"seconds", 3600}});
  resetCounters();
  auto published = m_->infra.certificate.waitForDetails(ctx(), pending.ARN, std::chrono::seconds(1), {});
  ASSERT_TRUE(published && published->Certificate);
  EXPECT_EQ(certificateValidationRecords(*published->Certificate).size(), 2u);
  EXPECT_EQ(requests("DescribeCertificate"), 1u);

  for (auto [interval, limit] : {std::pair<Time::Duration, Time::Duration>{{}, std::chrono::seconds(30)},
                                 {-std::chrono::seconds(1), std::chrono::seconds(30)},
                                 {std::chrono::seconds(1), -std::chrono::seconds(1)}}) {
    auto invalid = m_->infra.certificate.waitForDetails(ctx(), pending.ARN, interval, limit);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message(), "invalid ACM certificate polling duration");
  }
}

TEST_F(SiteCertificate, ARequestWhoseAnswerIsLostYieldsOneCertificate) {
  // The first answer is lost: the client's retry presents the same generation token and gets the
  // certificate of the first attempt. Then every answer is lost: the tagged certificate is found again.
  for (int lost : {1, -1}) {
    SCOPED_TRACE(lost);
    awsemu::Fault fault = testing::failing("RequestCertificate", 500, "InternalError", lost);
    fault.kind = awsemu::FaultKind::kLoseAnswer;
    this->fault(fault);
    resetCounters();
    const EnsuredCertificate created = ensured();
    EXPECT_GE(requests("RequestCertificate"), 2u);
    ASSERT_EQ(certificates(), std::vector<std::string>{created.ARN});
    EXPECT_EQ(recordedCertificate(), created.ARN);
    site().runtime().faults().clear();
    ASSERT_TRUE(m_->site.acm().DeleteCertificate(ctx(), {.CertificateArn = created.ARN}));
  }
}

// A certificate is requested under a mutation only: without the lease the request cannot be asked for.
static_assert(
    !std::is_invocable_v<decltype(&Certificate::ensure), Certificate&, const Context&, std::string_view,
                         std::string_view, lifecycleGenerationState*, std::nullptr_t>);

TEST_F(SiteCertificate, NothingIsRequestedWithoutAGenerationOrALease) {
  testing::FenceDouble lost;
  lost.lost = true;
  struct Case {
    const char* name;
    lifecycleGenerationState* lifecycle;
    LeaseFence* lease;
    std::string message;
  } cases[] = {
      {"no generation", nullptr, lease_.get(),
       "ACM certificate is absent and no administrator lifecycle generation is available"},
      {"lost lease", &lifecycle_, &lost,
       "revalidate exact S3 lifecycle immediately before requesting ACM certificate: release mutation "
       "lease ownership was lost: test"},
  };
  for (const Case& c : cases) {
    auto refused = ensure(*m_, c.lifecycle, *c.lease);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().message(), c.message) << c.name;
  }
  EXPECT_EQ(requests("RequestCertificate"), 0u);
  EXPECT_TRUE(certificates().empty());
  EXPECT_EQ(recordedCertificate(), "");
}

TEST_F(SiteCertificate, AFailedRequestIsReportedAfterTheSearchAndWithTheSearchsFailure) {
  fault(testing::failing("RequestCertificate", 400, "LimitExceededException", -1));
  auto failed = ensure(*m_, &lifecycle_, *lease_.get());
  ASSERT_FALSE(failed);
  const std::string text = failed.error().message();
  EXPECT_TRUE(text.starts_with("request ACM certificate: ")) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_GT(requests("ListCertificates"), 2u);  // the search went on for its whole bound

  // The search itself fails (after the lookup before the request): both failures are reported.
  fault(testing::failing("ListCertificates", 400, "AccessDeniedException", -1, /*skip=*/1));
  auto both = ensure(*m_, &lifecycle_, *lease_.get());
  ASSERT_FALSE(both);
  const std::string joined = both.error().message();
  EXPECT_TRUE(joined.starts_with("request ACM certificate: ")) << joined;
  EXPECT_NE(joined.find("\nrediscover ACM certificate after uncertain creation: list ACM certificates: "),
            std::string::npos)
      << joined;
  EXPECT_EQ(recordedCertificate(), "");
}

}  // namespace
}  // namespace vorlis::site
