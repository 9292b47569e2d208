/*
 * Checks what the site derives from and asks of an ACM certificate, using plain structures and no
 * AWS calls. The option() helper builds the validation options that the first two tests place in a
 * certificate's details; an option without a record stands for one that ACM has not filled in yet.
 * Those tests cover turning the options into DNS records and deciding when a description holds
 * enough to go on with. The last test covers the request for a new certificate, whose tags depend
 * on the prefix of the site's bucket. The tests share no state and can run in any order.
 */
#include "site/infra/certificate.hpp"

#include <gtest/gtest.h>

namespace vorlis::site {
namespace {

namespace acm = aws::acm;

// An empty name leaves the resource record unset, and the value is then ignored. That differs from
// a record with empty fields.
acm::DomainValidation option(std::string domain, std::string name = "", std::string value = "") {
  acm::DomainValidation o{.DomainName = domain, .ValidationDomain = domain};
  if (!name.empty()) o.ResourceRecord = acm::ResourceRecord{.Name = name, .Type = "CNAME", .Value = value};
  return o;
}

TEST(SiteCertificate, ValidationRecordsInACMsOrderWithOneTrailingDotRemoved) {
  // The options mix one trailing dot, no dot, two dots and upper case, so the order, the dot rule
  // and the letter case are checked in one pass.
  acm::CertificateDetail certificate{
      .DomainValidationOptions = {
          option("example.co.uk", "_a1.example.co.uk.", "_b2.xyz.acm-validations.aws."),
          option("pending.example.co.uk"),  // no record yet: skipped
          option("www.example.co.uk", "_C3.WWW.Example.CO.UK.", "_d4.acm-validations.aws"),
          option("api.example.co.uk", "_e5.api.example.co.uk", "_f6.acm-validations.aws.."),
      }};
  const std::vector<DNSRecord> want = {
      {"CNAME", "_a1", "_b2.xyz.acm-validations.aws", "Automatic", "example.co.uk"},
      {"CNAME", "_c3.www", "_d4.acm-validations.aws", "Automatic", "www.example.co.uk"},
      {"CNAME", "_e5.api", "_f6.acm-validations.aws.", "Automatic", "api.example.co.uk"},
  };
  EXPECT_EQ(certificateValidationRecords(certificate), want);
  EXPECT_TRUE(certificateValidationRecords(acm::CertificateDetail{}).empty());
}

TEST(SiteCertificate, DetailsAreReadyOnceIssuedOrOneRecordIsPublished) {
  // Wraps a status and options in the answer of a describe call. The "no certificate" case
  // bypasses it, because there the answer holds no certificate at all.
  auto described = [](std::string status, std::vector<acm::DomainValidation> options) {
    return acm::DescribeCertificateOutput{
        acm::CertificateDetail{.DomainValidationOptions = std::move(options), .Status = std::move(status)}};
  };
  struct Case {
    const char* name;
    acm::DescribeCertificateOutput description;
    bool ready;
  } cases[] = {
      {"no certificate", {}, false},
      {"pending without records", described("PENDING_VALIDATION", {option("a.example"), option("b.example")}),
       false},
      {"pending with one record",
       described("PENDING_VALIDATION", {option("a.example"), option("b.example", "_x.b.example.", "_y.")}),
       true},
      {"issued without records", described("ISSUED", {option("a.example")}), true},
      {"failed without records", described("FAILED", {}), false},
  };
  // One published record is enough even while another option still waits. An issued certificate
  // needs none, because its validation is over, and a failed one without records is not ready.
  for (const Case& c : cases)
    EXPECT_EQ(certificateDetailsReady(c.description), c.ready) << c.name;
}

TEST(SiteCertificate, RequestNamesTheAliasesInOrderAndTagsTheBucketsNamespace) {
  config::Config cfg;
  cfg.Domain = "example.com";
  // The token is passed through unchanged, and the bucket name serves only to choose the ManagedBy
  // tag.
  acm::RequestCertificateInput bare =
      siteCertificateRequest(cfg, BucketName("vorlis-site-bucket"), "0123abcd");
  EXPECT_EQ(bare.DomainName, "example.com");
  EXPECT_EQ(bare.ValidationMethod, "DNS");
  EXPECT_TRUE(bare.SubjectAlternativeNames.empty());  // ACM adds the domain name itself
  EXPECT_EQ(bare.IdempotencyToken, "0123abcd");
  EXPECT_EQ(bare.Tags, (std::vector<acm::Tag>{{"ManagedBy", "vorlis"}, {"Domain", "example.com"}}));

  // The aliases are deliberately not in alphabetical order, so sorting them in the request would
  // fail the comparison.
  cfg.Aliases = {"www.example.com", "a.example.com"};
  // Only the bucket's prefix has changed its generation, and ManagedBy follows it while the Domain
  // tag stays. The tag therefore comes from the bucket and not from a fixed name.
  acm::RequestCertificateInput legacy =
      siteCertificateRequest(cfg, BucketName("plovik-site-bucket"), "0123abcd");
  EXPECT_EQ(legacy.SubjectAlternativeNames, cfg.Aliases);
  EXPECT_EQ(legacy.Tags, (std::vector<acm::Tag>{{"ManagedBy", "plovik"}, {"Domain", "example.com"}}));
}

}  // namespace
}  // namespace vorlis::site
