// The ACM operations over real HTTPS against the emulator: the idempotency token, the DNS
// validation records, status filters and paging, tags and deletion.

#include "aws/acm.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "aws/errors.hpp"
#include "awsemu/core/accounts.hpp"
#include "awsemu/core/emulator.hpp"
#include "support/emulator_fixture.hpp"

namespace vorlis::aws {
namespace {

// Runs the ACM client against an emulator started by the base fixture, covering a certificate from
// request through validation and issue to deletion. Each test gets its ARN from the shared helper
// and passes it to the later calls, so the ARN is the thread that ties a test together. Status
// changes come from control calls to the emulator, which lets a test reach ISSUED without waiting
// for any DNS record. Failures are checked by the service's error code rather than by message
// text.
class AcmEmulator : public EmulatorTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp only returns from that function. The wrapper makes
    // this one return too, before a client is built from dependencies that may not exist.
    ASSERT_NO_FATAL_FAILURE(EmulatorTest::SetUp());
    acm_ = std::make_unique<acm::Client>("us-east-1", dependencies());
  }

  // Sends a DNS-validated request with a fixed pair of tags, which the tag test later compares in
  // full. A failed request is recorded without stopping the test and yields an empty ARN, so a
  // caller that cannot go on without one has to assert on it.
  std::string request(std::string domain, std::vector<std::string> sans, std::string token) {
    auto out = acm_->RequestCertificate(ctx_, {.DomainName = std::move(domain),
                                               .ValidationMethod = "DNS",
                                               .SubjectAlternativeNames = std::move(sans),
                                               .IdempotencyToken = std::move(token),
                                               .Tags = {{"ManagedBy", "vorlis"}, {"Domain", "example.com"}}});
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    return out ? out->CertificateArn : "";
  }

  Context ctx_ = Context::background();
  std::unique_ptr<acm::Client> acm_;
};

TEST_F(AcmEmulator, RequestsACertificateOncePerIdempotencyToken) {
  std::string arn = request("example.com", {"www.example.com"}, "0123456789abcdef0123456789abcdef");
  ASSERT_FALSE(arn.empty());
  // The same names with the same token must give back the first ARN, while the next line changes
  // only the token and must get a new certificate.
  EXPECT_EQ(request("example.com", {"www.example.com"}, "0123456789abcdef0123456789abcdef"), arn);
  EXPECT_NE(request("example.com", {"www.example.com"}, "fedcba9876543210fedcba9876543210"), arn);
}

TEST_F(AcmEmulator, DescribesTheValidationRecords) {
  std::string arn = request("example.com", {"www.example.com"}, "11111111111111111111111111111111");
  auto d = acm_->DescribeCertificate(ctx_, {.CertificateArn = arn});
  ASSERT_TRUE(d) << d.error().message();
  ASSERT_TRUE(d->Certificate);
  const acm::CertificateDetail& c = *d->Certificate;
  EXPECT_EQ(c.CertificateArn, arn);
  EXPECT_EQ(c.DomainName, "example.com");
  EXPECT_EQ(c.SubjectAlternativeNames, (std::vector<std::string>{"example.com", "www.example.com"}));
  EXPECT_EQ(c.Status, "PENDING_VALIDATION");
  // Two names give two validation entries. The count is asserted first because the loop below
  // would pass on an empty list without checking anything.
  ASSERT_EQ(c.DomainValidationOptions.size(), 2u);
  for (const auto& v : c.DomainValidationOptions) {
    ASSERT_TRUE(v.ResourceRecord) << v.DomainName;
    EXPECT_EQ(v.ResourceRecord->Type, "CNAME");
    EXPECT_FALSE(v.ResourceRecord->Name.empty());
    EXPECT_FALSE(v.ResourceRecord->Value.empty());
  }
  EXPECT_TRUE(c.CreatedAt);

  control("acm/issue", {{"certificate_arn", arn}});
  d = acm_->DescribeCertificate(ctx_, {.CertificateArn = arn});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Certificate->Status, "ISSUED");
}

TEST_F(AcmEmulator, ListsByStatusPageByPage) {
  std::vector<std::string> arns;
  // The format pads the number with zeros to 32 characters, so i = 0 gives 31 zeros and a 7. Each
  // site therefore has its own token and becomes a separate certificate.
  for (int i = 0; i < 3; ++i)
    arns.push_back(request("site" + std::to_string(i) + ".example.com", {}, fmt::format("{:032}", i + 7)));
  // Only the third certificate is issued, which leaves two pending and gives the status filter
  // something to separate.
  control("acm/issue", {{"certificate_arn", arns[2]}});

  auto page =
      acm_->ListCertificates(ctx_, {.CertificateStatuses = {"ISSUED", "PENDING_VALIDATION"}, .MaxItems = 1});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->CertificateSummaryList.size(), 1u);
  EXPECT_FALSE(page->NextToken.empty());

  // The page size is still 1, so getting all three certificates proves that the call follows
  // NextToken; stopping after the first page would return one.
  auto all = acm_->ListAllCertificates(
      ctx_, {.CertificateStatuses = {"ISSUED", "PENDING_VALIDATION"}, .MaxItems = 1});
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->size(), 3u);
  auto issued = acm_->ListAllCertificates(ctx_, {.CertificateStatuses = {"ISSUED"}});
  ASSERT_TRUE(issued) << issued.error().message();
  ASSERT_EQ(issued->size(), 1u);
  EXPECT_EQ((*issued)[0].CertificateArn, arns[2]);
  EXPECT_EQ((*issued)[0].DomainName, "site2.example.com");
  EXPECT_EQ((*issued)[0].Status, "ISSUED");
}

TEST_F(AcmEmulator, ReadsTagsAndDeletes) {
  std::string arn = request("example.com", {}, "22222222222222222222222222222222");
  auto tags = acm_->ListTagsForCertificate(ctx_, {.CertificateArn = arn});
  ASSERT_TRUE(tags) << tags.error().message();
  EXPECT_EQ(tags->Tags, (std::vector<acm::Tag>{{"ManagedBy", "vorlis"}, {"Domain", "example.com"}}));

  ASSERT_TRUE(acm_->DeleteCertificate(ctx_, {.CertificateArn = arn}));
  auto gone = acm_->DescribeCertificate(ctx_, {.CertificateArn = arn});
  ASSERT_FALSE(gone);
  EXPECT_EQ(apiErrorCode(gone.error()), "ResourceNotFoundException");
  // A second delete is an error and not a silent success, with the same code as describing the
  // deleted certificate.
  auto again = acm_->DeleteCertificate(ctx_, {.CertificateArn = arn});
  ASSERT_FALSE(again);
  EXPECT_EQ(apiErrorCode(again.error()), "ResourceNotFoundException");
}

}  // namespace
}  // namespace vorlis::aws
