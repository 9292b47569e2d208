// The reports of the inspection commands (see inspection_report.hpp).

#include "cli/inspection_report.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <filesystem>
#include <system_error>

#include "cli/exit_status.hpp"
#include "cli/verification_report.hpp"
#include "core/quote.hpp"

namespace vorlis::cli {

namespace {

// A value from AWS or the network, escaped; "-" when there is none.
std::string emptyDash(std::string_view text) {
  return text.empty() ? std::string("-") : visible(text);
}

// The text of a failed file-system inspection: the step, the path and the system's reason.
std::string statError(const std::filesystem::path& path, const std::error_code& error) {
  std::string reason = error.message();
  // The reason is lowered to read on after the colon, as in "stat /srv/site: no such file or
  // directory". The guard is needed because front() on an empty string is undefined.
  if (!reason.empty())
    reason.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(reason.front())));
  return fmt::format("stat {}: {}", path.string(), reason);
}

// Adds at most one problem: each check depends on the one before it, so the first failure ends the
// sequence.
void addLocalSourceProblems(const config::Config& cfg, std::vector<std::string>& problems) {
  const std::filesystem::path source(cfg.SourceDir);
  std::error_code error;
  // This call follows symbolic links, so a link to a directory is accepted as the source. Errors
  // come back in `error` instead of as exceptions.
  const std::filesystem::file_status status = std::filesystem::status(source, error);
  if (error) {
    problems.push_back("local source directory is unavailable: " + statError(source, error));
    return;
  }
  if (!std::filesystem::is_directory(status)) {
    problems.push_back("local source path is not a directory: " + cfg.SourceDir);
    return;
  }
  const std::filesystem::path index = source / cfg.IndexDocument;
  (void)std::filesystem::symlink_status(index, error);
  // Only the presence of the index entry is tested. The lookup does not follow a final symbolic
  // link, and it resets `error` when it succeeds.
  if (error) problems.push_back("root index document is missing: " + statError(index, error));
}

// Bucket, certificate, distribution and host names are judged independently, so one survey can
// yield several problems. Each of the first three adds at most one line, because a resource that
// does not exist has no state worth reporting.
void addResourceProblems(const site::Inspection& found, std::vector<std::string>& problems) {
  if (found.BucketExists && !found.VersioningEnabled) {
    problems.emplace_back("S3 versioning is not enabled; rerun deploy");
  } else if (!found.BucketExists) {
    problems.emplace_back("site S3 bucket does not exist; run deploy");
  }
  if (found.CertificateARN.empty()) {
    problems.emplace_back("ACM certificate does not exist; run deploy");
  } else if (found.CertificateStatus != "ISSUED") {
    // A certificate in state PENDING_VALIDATION, for example, gives "ACM certificate is not
    // ISSUED: PENDING_VALIDATION".
    problems.push_back("ACM certificate is not ISSUED: " + found.CertificateStatus);
  }
  if (found.DistributionID.empty()) {
    problems.emplace_back("CloudFront distribution does not exist; finish deploy after ACM validation");
  } else if (found.DistributionStatus != "Deployed") {
    problems.push_back("CloudFront is not Deployed: " + found.DistributionStatus);
  }
  for (const site::DomainInspection& domain : found.Domains) {
    // A known mismatch is a failed check, explained by the DNS error if there is one. Otherwise an
    // error text alone is a failed lookup. An undecided match without an error adds nothing.
    if (domain.DNSMatchKnown && !domain.DNSMatches) {
      problems.push_back(fmt::format("{} DNS check failed: {}", domain.Domain,
                                     domain.DNSError.empty()
                                         ? "resolved DNS does not match the managed CloudFront distribution"
                                         : domain.DNSError));
    } else if (!domain.DNSError.empty()) {
      problems.push_back(fmt::format("{} DNS lookup failed: {}", domain.Domain, domain.DNSError));
    }
    // Redirects pass: 301 is accepted, while 404 is a problem even with an empty error text. This
    // test is separate from the DNS one, so a host can add two lines.
    if (!domain.HTTPSError.empty() || domain.HTTPSStatus > 399) {
      problems.push_back(
          fmt::format("{} HTTPS check failed: {} {}", domain.Domain, domain.HTTPSError, domain.HTTPSStatus));
    }
  }
}

void addContentProblems(const Context& ctx, const doctorManager& manager,
                        std::vector<std::string>& problems) {
  site::VerifyResult result;
  // The two `false` arguments ask for neither the check of every local file nor waiting for
  // CloudFront.
  if (auto verified = manager.Verify(ctx, false, false, result); !verified) {
    problems.push_back("exact HTTPS content verification failed: " + verified.error().message());
    return;
  }
  if (result.Successful()) return;
  // An unsuccessful result without checks needs its own line; the loop below would add nothing and
  // the doctor could report no problems.
  if (result.Checks.empty()) {
    problems.emplace_back("exact HTTPS content verification returned no checks");
    return;
  }
  for (const site::VerifyCheck& check : result.Checks) {
    // A check with an empty detail has nothing to report and is skipped.
    if (const std::string detail = failedVerificationDetail(check); !detail.empty()) {
      problems.push_back(
          fmt::format("exact HTTPS content verification failed for {}: {}", check.URL, detail));
    }
  }
}

}  // namespace

// The returned functions keep a reference to `manager`, which must outlive them.
doctorManager doctorOf(site::Manager& manager) {
  return {
      .Inspect = [&manager](
                     const Context& ctx, bool probeHTTPS,
                     site::Inspection& inspection) { return manager.Inspect(ctx, probeHTTPS, inspection); },
      .Verify = [&manager](const Context& ctx, bool all, bool wait,
                           site::VerifyResult& result) { return manager.Verify(ctx, all, wait, result); },
      .CertificateDNSProblems =
          [&manager](const Context& ctx, std::string_view certificateARN) {
            return manager.CertificateDNSProblems(ctx, certificateARN);
          },
  };
}

// An empty plan still prints the header line.
void printPlanTo(std::ostream& out, std::span<const site::PlanAction> actions) {
  out << "ACTION\tRESOURCE\tDETAIL\n";
  for (const site::PlanAction& action : actions)
    fmt::print(out, "{}\t{}\t{}\n", visible(action.Action), visible(action.Resource), visible(action.Detail));
}

void printStatusTo(std::ostream& out, const site::Inspection& found) {
  fmt::print(out, "AWS account:          {}\n", visible(found.AccountID));
  fmt::print(out, "S3 bucket:            {} (exists={}, versioning={})\n", visible(found.Bucket),
             found.BucketExists, found.VersioningEnabled);
  fmt::print(out, "Certificate:          {} ({})\n", emptyDash(found.CertificateARN),
             emptyDash(found.CertificateStatus));
  fmt::print(out, "CloudFront:           {} ({})\n", emptyDash(found.DistributionID),
             emptyDash(found.DistributionStatus));
  fmt::print(out, "CloudFront hostname:  {}\n", emptyDash(found.DistributionDomain));
  fmt::print(out, "Active release:       {}\n", emptyDash(found.ActiveReleaseID));
  if (!found.DistributionID.empty()) {
    // A metrics error replaces all three traffic figures, so that zeros are not mistaken for
    // measurements.
    if (!found.MetricsError.empty()) {
      fmt::print(out, "CloudWatch metrics:   unavailable ({})\n", visible(found.MetricsError));
    } else {
      fmt::print(out, "Requests (24h):       {:.0f}\n", found.Requests24Hours);
      // The rates are printed as percentages without scaling: 0.1234 becomes "0.123%".
      fmt::print(out, "4xx error rate (24h): {:.3f}%\n", found.Error4xxRate24Hours);
      fmt::print(out, "5xx error rate (24h): {:.3f}%\n", found.Error5xxRate24Hours);
    }
  }
  for (const site::DomainInspection& domain : found.Domains) {
    // An undecided comparison is shown as "indeterminate", not as a mismatch, whatever
    // `DNSMatches` holds.
    const std::string dns =
        domain.DNSMatchKnown ? (domain.DNSMatches ? "match" : "mismatch") : std::string("indeterminate");
    // An error text takes the place of the status code, so the two are never shown together.
    const std::string https =
        domain.HTTPSError.empty() ? std::to_string(domain.HTTPSStatus) : domain.HTTPSError;
    // Names are padded to 24 characters to align the columns; a longer name is not cut.
    fmt::print(out, "Domain {:<24} DNS-to-CloudFront={} CNAME={} HTTPS={}\n", visible(domain.Domain), dns,
               emptyDash(domain.CNAME), visible(https));
  }
}

std::vector<std::string> doctorProblems(const Context& ctx, const doctorManager& manager,
                                        const config::Config& cfg) {
  std::vector<std::string> problems;
  addLocalSourceProblems(cfg, problems);
  site::Inspection found;
  // Without a survey the later checks have nothing to work from, so the list ends here, keeping
  // any local problem already found.
  if (auto inspected = manager.Inspect(ctx, true, found); !inspected) {
    problems.push_back("AWS inspection failed: " + inspected.error().message());
    return problems;
  }
  addResourceProblems(found, problems);
  // This runs even when the resource checks have already found problems.
  addContentProblems(ctx, manager, problems);
  // `CertificateDNSProblems` may be left unset, and calling an empty std::function would throw.
  // `Inspect` and `Verify` are called without such a test and must be set. The lookup applies only
  // to a certificate that exists and is not yet issued.
  if (manager.CertificateDNSProblems && !found.CertificateARN.empty() &&
      found.CertificateStatus != "ISSUED") {
    auto stuck = manager.CertificateDNSProblems(ctx, found.CertificateARN);
    if (!stuck) {
      problems.push_back("ACM certificate validation DNS check failed: " + stuck.error().message());
    } else {
      problems.insert(problems.end(), stuck->begin(), stuck->end());
    }
  }
  return problems;
}

// The exit status follows from the list alone: a single problem of whatever kind makes the command
// fail.
int printDoctorTo(std::ostream& out, std::span<const std::string> problems) {
  if (problems.empty()) {
    out << "Doctor found no problems.\n";
    return kExitSuccess;
  }
  for (const std::string& problem : problems)
    out << "PROBLEM: " << visible(problem) << "\n";
  return kExitFailure;
}

}  // namespace vorlis::cli
