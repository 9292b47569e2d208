#pragma once
// What an operator reads after a deploy: the DNS validation guidance while the certificate waits
// (status 2), the failure line (status 1), or the summary of the live resources with the site
// records to enter at the DNS host (status 0). The bootstrap-user flows print the same report with
// their own labels.

#include <ostream>
#include <span>
#include <string_view>

#include "cli/streams.hpp"
#include "config/config.hpp"
#include "core/error.hpp"
#include "dns/records.hpp"
#include "site/api.hpp"

namespace vorlis::cli {

// The words that differ between the commands that report a deploy.
struct DeployReportLabels {
  std::string_view command;  // the command to run again once DNS validation succeeded
  std::string_view action;   // in the failure line: "<action> failed: ..."
  std::string_view success;  // the line above the summary
  bool verificationHint = true;
};

inline constexpr DeployReportLabels kDeployLabels{"vorlis deploy", "deploy",
                                                  "Deployment configured successfully.", true};
inline constexpr DeployReportLabels kBootstrapDeployLabels{"vorlis bootstrap-user --deploy", "deploy",
                                                           "Deployment configured successfully.", true};
inline constexpr DeployReportLabels kBootstrapProvisionLabels{
    "vorlis bootstrap-user --provision", "provision", "Site reprovisioned successfully.", true};
inline constexpr DeployReportLabels kBootstrapRetainedLabels{
    "vorlis bootstrap-user --provision", "provision", "Retained site recovery configured successfully.",
    false};

// Writes the report of a deploy whose outcome is `outcome` and returns the exit status: 2 when the
// certificate still waits for DNS validation, 1 for any other failure, 0 on success.
int reportDeployTo(std::ostream& out, std::ostream& err, const Status& outcome, const config::Config& cfg,
                   const site::DeployResult& result, const DeployReportLabels& labels);

// The same report on the command's streams: the text above, or in JSON output mode its "deploy"
// member (when the deploy succeeded or waits for the certificate) and, while the certificate
// waits, the error naming that.
int reportDeploy(const Streams& io, const Status& outcome, const config::Config& cfg,
                 const site::DeployResult& result, const DeployReportLabels& labels);

// The records as a tab-separated table under a header, or the line saying that ACM has not
// published a validation record yet when there are none.
void printRecordsTo(std::ostream& out, std::span<const site::DNSRecord> records);

}  // namespace vorlis::cli
