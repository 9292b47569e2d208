// The deploy report (see deploy_report.hpp).

#include "cli/deploy_report.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "cli/exit_status.hpp"
#include "cli/json_facts.hpp"
#include "cli/json_output.hpp"
#include "core/quote.hpp"

namespace vorlis::cli {

namespace {

// The summary's labels are padded so that every value starts in column 24.
void printField(std::ostream& out, std::string_view label, std::string_view value) {
  // The colon is joined to the label first so that the padding comes after it. "S3 bucket:" has 10
  // characters and gets 12 spaces to reach 22, and one more space puts the value in column 24. A
  // label longer than 21 characters would push its value out of line.
  fmt::print(out, "{:<22} {}\n", fmt::format("{}:", label), visible(value));
}

}  // namespace

// Serves both the certificate-validation record and the site records. Each field goes through
// visible(), and rows keep the order given.
void printRecordsTo(std::ostream& out, std::span<const site::DNSRecord> records) {
  if (records.empty()) {
    out << "  ACM has not published the validation record yet. Wait a few seconds and rerun the command.\n";
    return;
  }
  out << "  Domain\tType\tHost\tValue / Target\tTTL\n";
  for (const site::DNSRecord& record : records) {
    fmt::print(out, "  {}\t{}\t{}\t{}\t{}\n", visible(record.Domain), visible(record.Type),
               visible(record.Host), visible(record.Value), visible(record.TTL));
  }
}

int reportDeployTo(std::ostream& out, std::ostream& err, const Status& outcome, const config::Config& cfg,
                   const site::DeployResult& result, const DeployReportLabels& labels) {
  // This case must come before the general failure below, since a waiting certificate also arrives
  // as a failed outcome and would otherwise end with status 1. The guidance goes to `out` because
  // the operator is expected to act on it and run the command again.
  if (!outcome && is(outcome.error(), site::ErrCertificatePending)) {
    fmt::print(out, "\nAWS resources prepared; the TLS certificate is {}.\n",
               visible(result.CertificateStatus));
    fmt::print(out, "In Namecheap, open Advanced DNS for {} and add this certificate-validation record:\n\n",
               cfg.Domain);
    printRecordsTo(out, result.ValidationRecords);
    out << "\nKeep this CNAME permanently so ACM can renew the certificate.\n";
    fmt::print(out,
               "After DNS validation succeeds (often a few minutes, sometimes longer), run `{}` again.\n",
               labels.command);
    // Kept apart from the plain failure status because runDeploy prints its repair hint for status
    // 1 alone.
    return kExitCertificatePending;
  }
  if (!outcome) {
    fmt::print(err, "{} failed: {}\n", labels.action, outcome.error().message());
    return kExitFailure;
  }
  fmt::print(out, "\n{}\n", labels.success);
  printField(out, "S3 bucket", result.Bucket);
  printField(out, "CloudFront ID", result.DistributionID);
  printField(out, "CloudFront status", result.DistributionStatus);
  printField(out, "CloudFront hostname", result.DistributionDomain);
  printField(out, "Certificate", result.CertificateARN);
  // The release line is left out when there is no ID, rather than printed with an empty value.
  if (!result.ReleaseID.empty()) printField(out, "Active release", result.ReleaseID);
  fmt::print(out, "\nIn Namecheap Advanced DNS for {}, add or replace the site record with:\n\n", cfg.Domain);
  printRecordsTo(out, result.SiteRecords);
  out << "\nRemove conflicting A, AAAA, CNAME, ALIAS, or URL Redirect records for the same Host.\n";
  fmt::print(out, "Once CloudFront reports Deployed and DNS propagates, open https://{}\n", cfg.Domain);
  // The labels decide this: of the sets defined in the header, only kBootstrapRetainedLabels turns
  // the hint off.
  if (labels.verificationHint) {
    out << "Run `vorlis verify --wait` to confirm the published HTTPS bytes match the local site.\n";
  }
  return kExitSuccess;
}

int reportDeploy(const Streams& io, const Status& outcome, const config::Config& cfg,
                 const site::DeployResult& result, const DeployReportLabels& labels) {
  if (io.json) {
    // Repeats the test reportDeployTo makes, so the JSON and the exit status agree on what counts
    // as waiting. The outcome is checked first because error() is meaningful only on failure.
    const bool pending = !outcome && is(outcome.error(), site::ErrCertificatePending);
    // Any other failure leaves "deploy" unset, so a partly filled result is not presented as a
    // deploy.
    if (outcome || pending) io.json->set("deploy", deployJson(result, cfg, pending, labels.command));
    // The waiting case writes nothing to the error stream, so the error has to be entered here
    // explicitly.
    if (pending) io.json->setError(outcome.error().message());
  }
  return reportDeployTo(io.report(), io.err, outcome, cfg, result, labels);
}

}  // namespace vorlis::cli
