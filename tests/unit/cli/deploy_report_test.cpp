// The deploy report: the DNS validation guidance while the certificate waits, the failure line, and
// the summary with the site records, exactly as an operator reads them.

#include "cli/deploy_report.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace vorlis::cli {
namespace {

// Each test passes an outcome, a deploy result and a set of labels to reportDeployTo and checks
// the exit status and both streams, which report() gathers into one value. The outcome selects the
// form: the pending-certificate error gives status 2 with DNS guidance on standard output, another
// failure gives status 1 with one line on the error stream, and success gives 0 with a summary.
// The labels change the wording and the command named in it. pendingResult() and deployedResult()
// are the starting points that tests copy and alter.
struct Report {
  int status;
  std::string out;
  std::string err;
};

Report report(const Status& outcome, const site::DeployResult& result,
              const DeployReportLabels& labels = kDeployLabels) {
  config::Config cfg;
  // The domain is the only setting filled in; it appears in the Namecheap headings and in the
  // closing https link.
  cfg.Domain = "example.com";
  std::ostringstream out;
  std::ostringstream err;
  const int status = reportDeployTo(out, err, outcome, cfg, result, labels);
  return {status, out.str(), err.str()};
}

site::DeployResult pendingResult() {
  site::DeployResult result;
  result.Bucket = "vorlis-example-com-123";
  result.CertificateARN = "arn:aws:acm:us-east-1:123456789012:certificate/abc";
  result.CertificateStatus = "PENDING_VALIDATION";
  // The fields run type, host, value, TTL and domain, but the printed table puts the domain first.
  // Two records show that each host name gets a row of its own.
  result.ValidationRecords = {
      {"CNAME", "_x1", "_y1.acm-validations.aws", "300", "example.com"},
      {"CNAME", "_x2.www", "_y2.acm-validations.aws", "300", "www.example.com"},
  };
  return result;
}

site::DeployResult deployedResult() {
  site::DeployResult result;
  result.Bucket = "vorlis-example-com-123";
  result.CertificateARN = "arn:aws:acm:us-east-1:123456789012:certificate/abc";
  result.CertificateStatus = "ISSUED";
  result.DistributionID = "E2EXAMPLE";
  result.DistributionDomain = "d111.cloudfront.net";
  // A distribution still in progress doesn't hold back the success summary; its status is just
  // printed.
  result.DistributionStatus = "InProgress";
  result.SiteRecords = {
      {"ALIAS", "@", "d111.cloudfront.net", "300", "example.com"},
      {"CNAME", "www", "d111.cloudfront.net", "300", "www.example.com"},
  };
  // Keeps the single record equal to the first of the list. The list has to be filled before this
  // line, because front() on an empty vector is undefined.
  result.SiteRecord = result.SiteRecords.front();
  result.ReleaseID = "20261215T153000Z-abcdef";
  return result;
}

TEST(DeployReport, PendingCertificatePrintsValidationRecordsAndExitsTwo) {
  // Recognised through wrapping, as the manager returns it with context.
  const Status pending = fail(wrap("ensure certificate", site::ErrCertificatePending));
  // These labels supply the `vorlis bootstrap-user --deploy` command in the last line; the default
  // ones name `vorlis deploy`.
  const Report r = report(pending, pendingResult(), kBootstrapDeployLabels);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "\nAWS resources prepared; the TLS certificate is PENDING_VALIDATION.\n"
            "In Namecheap, open Advanced DNS for example.com and add this certificate-validation record:\n\n"
            "  Domain\tType\tHost\tValue / Target\tTTL\n"
            "  example.com\tCNAME\t_x1\t_y1.acm-validations.aws\t300\n"
            "  www.example.com\tCNAME\t_x2.www\t_y2.acm-validations.aws\t300\n"
            "\nKeep this CNAME permanently so ACM can renew the certificate.\n"
            "After DNS validation succeeds (often a few minutes, sometimes longer), run "
            "`vorlis bootstrap-user --deploy` again.\n");
}

TEST(DeployReport, PendingWithoutPublishedRecordsSaysSoInsteadOfATable) {
  site::DeployResult result = pendingResult();
  result.ValidationRecords.clear();
  const Report r = report(fail(site::ErrCertificatePending), result);
  EXPECT_EQ(r.status, 2);
  // The searched text includes the end of the heading and the start of the next paragraph, which
  // proves that the notice stands exactly where the table would.
  EXPECT_NE(r.out.find("record:\n\n  ACM has not published the validation record yet. Wait a few seconds and "
                       "rerun the command.\n\nKeep this CNAME"),
            std::string::npos)
      << r.out;
  // This text occurs in the table's header row, so its absence shows that no empty table is
  // printed.
  EXPECT_EQ(r.out.find("Value / Target"), std::string::npos);
  EXPECT_NE(r.out.find("run `vorlis deploy` again.\n"), std::string::npos);
}

TEST(DeployReport, OtherFailuresWriteOneLineToTheErrorStream) {
  // An error that only reads like the pending one is not it.
  const Error lookalike("certificate is pending DNS validation");
  struct Case {
    Status outcome;
    DeployReportLabels labels;
    std::string line;
  };
  const Case cases[] = {
      {fail("ensure bucket: {}", Error("AccessDenied")), kDeployLabels,
       "deploy failed: ensure bucket: AccessDenied\n"},
      {fail(lookalike), kBootstrapProvisionLabels,
       "provision failed: certificate is pending DNS validation\n"},
  };
  for (const Case& c : cases) {
    // The result is the pending one, with its validation records, yet no guidance appears: the
    // outcome decides, not the certificate status in the result.
    const Report r = report(c.outcome, pendingResult(), c.labels);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.line);
  }
}

TEST(DeployReport, SuccessSummaryAlignsValuesAndListsTheSiteRecords) {
  // The expected summary is split here because the release line, when there is one, goes between
  // head and tail. Labels are padded to 23 characters so that the values line up.
  const std::string head =
      "\nDeployment configured successfully.\n"
      "S3 bucket:             vorlis-example-com-123\n"
      "CloudFront ID:         E2EXAMPLE\n"
      "CloudFront status:     InProgress\n"
      "CloudFront hostname:   d111.cloudfront.net\n"
      "Certificate:           arn:aws:acm:us-east-1:123456789012:certificate/abc\n";
  const std::string tail =
      "\nIn Namecheap Advanced DNS for example.com, add or replace the site record with:\n\n"
      "  Domain\tType\tHost\tValue / Target\tTTL\n"
      "  example.com\tALIAS\t@\td111.cloudfront.net\t300\n"
      "  www.example.com\tCNAME\twww\td111.cloudfront.net\t300\n"
      "\nRemove conflicting A, AAAA, CNAME, ALIAS, or URL Redirect records for the same Host.\n"
      "Once CloudFront reports Deployed and DNS propagates, open https://example.com\n";
  const std::string hint =
      "Run `vorlis verify --wait` to confirm the published HTTPS bytes match the local site.\n";

  // An empty Status means success.
  const Report withRelease = report({}, deployedResult());
  EXPECT_EQ(withRelease.status, 0);
  EXPECT_EQ(withRelease.err, "");
  EXPECT_EQ(withRelease.out, head + "Active release:        20261215T153000Z-abcdef\n" + tail + hint);

  site::DeployResult noRelease = deployedResult();
  // Without a release ID the whole line is dropped, not printed with an empty value.
  noRelease.ReleaseID.clear();
  const Report withoutRelease = report({}, noRelease);
  EXPECT_EQ(withoutRelease.status, 0);
  EXPECT_EQ(withoutRelease.out, head + tail + hint);

  // The retained-site recovery has its own success line and no verification hint.
  const Report retained = report({}, deployedResult(), kBootstrapRetainedLabels);
  EXPECT_EQ(retained.status, 0);
  // With a start position of 0, rfind can match only at the beginning, so this checks the prefix
  // without searching the rest of the text.
  EXPECT_EQ(retained.out.rfind("\nRetained site recovery configured successfully.\nS3 bucket:", 0), 0u);
  EXPECT_EQ(retained.out.find("vorlis verify"), std::string::npos);
  EXPECT_TRUE(retained.out.ends_with("open https://example.com\n"));
}

TEST(DeployReport, ValuesFromAWSPrintEscaped) {
  site::DeployResult pending = pendingResult();
  pending.CertificateStatus = "PENDING\x1b[2J";
  pending.ValidationRecords = {
      {"CNAME", "_x1\tTXT", "_y1.acm-validations.aws\nforged", "300", "example.com"}};
  // The outcome still selects the pending form, whatever text the certificate status holds.
  const Report shown = report(Status(fail(site::ErrCertificatePending)), pending);
  EXPECT_NE(shown.out.find(R"(the TLS certificate is PENDING\x1b[2J.)"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("  example.com\tCNAME\t"
                           R"(_x1\tTXT)"
                           "\t"
                           R"(_y1.acm-validations.aws\nforged)"
                           "\t300\n"),
            std::string::npos)
      << shown.out;

  site::DeployResult deployed = deployedResult();
  // Unescaped, this status would add a second "S3 bucket:" line to the summary.
  deployed.DistributionStatus = "InProgress\nS3 bucket: other";
  const Report done = report({}, deployed);
  EXPECT_NE(done.out.find(R"(CloudFront status:     InProgress\nS3 bucket: other)"
                          "\n"),
            std::string::npos)
      << done.out;
}

}  // namespace
}  // namespace vorlis::cli
