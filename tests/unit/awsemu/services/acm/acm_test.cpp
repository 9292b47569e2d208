// ACM over real HTTPS: idempotent requests, validation records that appear after a delay,
// certificates issued on command, listing, tags, and use by distributions.

#include <gtest/gtest.h>

#include "support/service_client.hpp"
#include "support/site_setup.hpp"

namespace awsemu::servicetest {
namespace {

// Exercises certificate requests from creation through validation to deletion, using the JSON
// operations of the ACM service. Tests obtain an ARN from the request helper and read the
// certificate's state back through the describe helper. Time and outcome are steered from outside
// with control commands: advancing the clock ends the idempotency window or makes validation
// records appear, while separate commands issue or fail a certificate. The deletion test also
// creates a CloudFront distribution, because a certificate in use must be refused.
class AcmTest : public ServiceTest {
 protected:
  // A status other than 200 is reported without stopping the test. If the answer lacks the ARN,
  // the result is an empty string, so the caller's next check fails as well.
  std::string request(const nlohmann::json& input) {
    Reply reply = client->acm("RequestCertificate", input);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json().value("CertificateArn", "");
  }
  // The status is not checked here. If the answer has no certificate member, the result is a null
  // value, and comparisons on it fail in the calling test.
  nlohmann::json describe(const std::string& arn) {
    return client->acm("DescribeCertificate", {{"CertificateArn", arn}}).json()["Certificate"];
  }
};

TEST_F(AcmTest, IdempotencyTokenReturnsTheSameCertificate) {
  nlohmann::json input = {
      {"DomainName", "www.example.org"},
      {"SubjectAlternativeNames", {"example.org", "shop.example.org"}},
      {"ValidationMethod", "DNS"},
      {"IdempotencyToken", "0123456789abcdef0123456789abcdef"},
      {"Tags",
       {{{"Key", "ManagedBy"}, {"Value", "vorlis"}}, {{"Key", "Domain"}, {"Value", "www.example.org"}}}}};
  std::string arn = request(input);
  EXPECT_TRUE(arn.starts_with("arn:aws:acm:us-east-1:123456789012:certificate/")) << arn;
  EXPECT_EQ(request(input), arn);
  // The token is honoured for one hour. At 3601 seconds the identical request counts as new and
  // gets another ARN, while the first certificate stays readable, as the next block shows.
  client->control("POST", "clock/advance", {{"seconds", 3601}});
  EXPECT_NE(request(input), arn);

  nlohmann::json detail = describe(arn);
  // The request names only two alternatives. The main domain is put in front of them, which makes
  // three.
  EXPECT_EQ(detail["SubjectAlternativeNames"],
            nlohmann::json({"www.example.org", "example.org", "shop.example.org"}));
  EXPECT_EQ(detail["Status"], "PENDING_VALIDATION");
  nlohmann::json tags = client->acm("ListTagsForCertificate", {{"CertificateArn", arn}}).json()["Tags"];
  // Index 1 is the second tag sent, so this also checks that tags keep their order.
  EXPECT_EQ(tags[1]["Key"], "Domain");

  std::string plain = request({{"DomainName", "plain.example.org"}, {"ValidationMethod", "DNS"}});
  // Even without alternatives in the request, the list holds the main domain.
  EXPECT_EQ(describe(plain)["SubjectAlternativeNames"], nlohmann::json({"plain.example.org"}));
}

TEST_F(AcmTest, ValidationRecordsAppearAfterTheDelayAndIssueOnCommand) {
  client->control("POST", "acm/settings", {{"record_delay_seconds", 20}});
  std::string arn = request({{"DomainName", "www.example.org"},
                             {"SubjectAlternativeNames", {"*.example.org"}},
                             {"ValidationMethod", "DNS"}});
  nlohmann::json early = describe(arn);
  // One option per name, the main domain and the wildcard. They exist at once; only the DNS record
  // inside them is delayed. The check is fatal because the next line indexes the list.
  ASSERT_EQ(early["DomainValidationOptions"].size(), 2u);
  EXPECT_FALSE(early["DomainValidationOptions"][0].contains("ResourceRecord"));
  // 21 seconds is one past the configured delay of 20.
  client->control("POST", "clock/advance", {{"seconds", 21}});
  nlohmann::json later = describe(arn);
  for (const auto& option : later["DomainValidationOptions"]) {
    const auto& record = option["ResourceRecord"];
    EXPECT_EQ(record["Type"], "CNAME");
    // The trailing dot makes the name fully qualified. The check holds for the wildcard entry as
    // well as for the www name.
    EXPECT_TRUE(record["Name"].get<std::string>().ends_with(".example.org.")) << record;
    EXPECT_TRUE(record["Value"].get<std::string>().ends_with(".acm-validations.aws.")) << record;
  }
  EXPECT_EQ(later["DomainValidationOptions"][1]["DomainName"], "*.example.org");
  // Records becoming visible does not validate anything; the certificate waits for the issue
  // command below.
  EXPECT_EQ(later["Status"], "PENDING_VALIDATION");
  client->control("POST", "acm/issue", {{"certificate_arn", arn}});
  nlohmann::json issued = describe(arn);
  EXPECT_EQ(issued["Status"], "ISSUED");
  EXPECT_EQ(issued["DomainValidationOptions"][0]["ValidationStatus"], "SUCCESS");
}

TEST_F(AcmTest, ListingFiltersByStatusAndPages) {
  std::string issued = issuedCertificate(*client, {"a.example.org"});
  std::string pending = request({{"DomainName", "b.example.org"}, {"ValidationMethod", "DNS"}});
  std::string failed = request({{"DomainName", "c.example.org"}, {"ValidationMethod", "DNS"}});
  // Gives the third certificate a final status outside the filter used next, so the filtered list
  // must hold two of the three.
  client->control("POST", "acm/fail", {{"certificate_arn", failed}, {"status", "VALIDATION_TIMED_OUT"}});

  nlohmann::json both =
      client->acm("ListCertificates", {{"CertificateStatuses", {"ISSUED", "PENDING_VALIDATION"}}}).json();
  ASSERT_EQ(both["CertificateSummaryList"].size(), 2u);
  EXPECT_EQ(both["CertificateSummaryList"][0]["Status"], "ISSUED");
  EXPECT_EQ(both["CertificateSummaryList"][1]["CertificateArn"], pending);

  nlohmann::json first = client->acm("ListCertificates", {{"MaxItems", 1}}).json();
  ASSERT_EQ(first["CertificateSummaryList"].size(), 1u);
  ASSERT_TRUE(first.contains("NextToken"));
  std::vector<std::string> arns = {first["CertificateSummaryList"][0]["CertificateArn"]};
  nlohmann::json token = first["NextToken"];
  // Follows the tokens one certificate at a time. The last page carries no token, so the default
  // null value ends the loop: one ARN from the first page, then two more rounds.
  while (!token.is_null()) {
    nlohmann::json page = client->acm("ListCertificates", {{"MaxItems", 1}, {"NextToken", token}}).json();
    for (const auto& s : page["CertificateSummaryList"])
      arns.push_back(s["CertificateArn"]);
    token = page.value("NextToken", nlohmann::json());
  }
  // Without a filter the failed certificate is listed too, and the order is that of creation. The
  // extra parentheses stop the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(arns, (std::vector<std::string>{issued, pending, failed}));
}

TEST_F(AcmTest, CertificatesInUseCannotBeDeleted) {
  std::string arn = issuedCertificate(*client, {"www.example.org"});
  DistributionSpec spec;
  spec.certificateArn = arn;
  Reply created = client->cloudfront("POST", "distribution", {}, distributionConfig(spec));
  ASSERT_EQ(created.status, 201) << created.body;
  nlohmann::json detail = describe(arn);
  // The distribution's ARN is what links the two services: while it is listed here, deletion is
  // refused.
  EXPECT_EQ(detail["InUseBy"], nlohmann::json({created.xml("ARN")}));
  Reply inUse = client->acm("DeleteCertificate", {{"CertificateArn", arn}});
  EXPECT_EQ(inUse.status, 400);
  EXPECT_EQ(inUse.json()["__type"], "ResourceInUseException");

  std::string spare = issuedCertificate(*client, {"spare.example.org"});
  EXPECT_EQ(client->acm("DeleteCertificate", {{"CertificateArn", spare}}).status, 200);
  // The spare certificate was just deleted, so a second deletion must fail in the same way as
  // reading it. The error is told apart by its type, as the status is 400 and not 404.
  for (std::string op : {"DescribeCertificate", "DeleteCertificate", "ListTagsForCertificate"}) {
    Reply missing = client->acm(op, {{"CertificateArn", spare}});
    EXPECT_EQ(missing.status, 400) << op;
    EXPECT_EQ(missing.json()["__type"], "ResourceNotFoundException") << op;
  }
}

}  // namespace
}  // namespace awsemu::servicetest
