// The verification step and its report (see verification_report.hpp).

#include "cli/verification_report.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "cli/exit_status.hpp"
#include "cli/json_facts.hpp"
#include "cli/json_output.hpp"
#include "core/quote.hpp"

namespace vorlis::cli {

namespace {

constexpr int kWantStatus = 200;
constexpr int kWantRedirectStatus = 301;

// What the "OK" of a check line means: the content arrived intact. The redirect is reported on its
// own line and does not enter this word.
bool contentMatched(const site::VerifyCheck& check) {
  // All three must hold: a 404 page whose digest matched would still be FAIL, and so would a 200
  // with other bytes.
  return check.Error.empty() && check.Status == kWantStatus && check.Actual == check.Expected;
}

}  // namespace

std::string failedVerificationDetail(const site::VerifyCheck& check) {
  if (!check.Error.empty()) return check.Error;
  if (check.Status != kWantStatus) return fmt::format("HTTP status {}, want {}", check.Status, kWantStatus);
  if (check.Actual != check.Expected) return fmt::format("SHA-256 {}, want {}", check.Actual, check.Expected);
  // Reached only when the content matched, so a check whose line says OK can still have a detail
  // here: a 302 to the right address is reported, because only 301 is accepted.
  if (check.RedirectExpected &&
      (check.RedirectStatus != kWantRedirectStatus || check.RedirectLocation != check.RedirectWant)) {
    return fmt::format("canonical redirect {} {}, want {} {}", check.RedirectStatus,
                       quote(check.RedirectLocation), kWantRedirectStatus, quote(check.RedirectWant));
  }
  return {};
}

int reportVerificationResult(std::ostream& out, std::ostream& err, const site::VerifyResult& result,
                             const Status& outcome) {
  // A failed outcome hides the checks even if some were filled in; only the error is printed, to
  // err.
  if (!outcome) {
    fmt::print(err, "verify failed: {}\n", outcome.error().message());
    return kExitFailure;
  }
  for (const site::VerifyCheck& check : result.Checks) {
    fmt::print(out, "{}\t{}\t{}\t{}\n", contentMatched(check) ? "OK" : "FAIL", check.Status,
               visible(check.Key), visible(check.URL));
    if (check.RedirectExpected)
      fmt::print(out, "  redirect: {} {}\n", check.RedirectStatus, visible(check.RedirectLocation));
    if (!check.Error.empty()) fmt::print(out, "  {}\n", visible(check.Error));
  }
  // The words printed above do not decide the status: a wrong redirect can fail a report whose
  // lines all say OK.
  if (!result.Successful()) return kExitFailure;
  out << "HTTPS verification succeeded.\n";
  return kExitSuccess;
}

int reportVerification(const Streams& io, const site::VerifyResult& result, const Status& outcome) {
  // Set before the text report and whatever the outcome, so the JSON document also records a
  // failed verification.
  if (io.json) io.json->set("verification", verificationJson(result, outcome));
  return reportVerificationResult(io.report(), io.err, result, outcome);
}

int verifyWithManager(const Context& ctx, const Streams& io, const verificationManager& manager, bool all,
                      bool wait) {
  site::VerifyResult result;
  const Status outcome = manager(ctx, all, wait, result);
  return reportVerification(io, result, outcome);
}

int verifyAfterContentUpdate(const Context& ctx, const Streams& io, const config::Config& cfg,
                             const verificationManager& manager) {
  // Verification that was not asked for counts as success, and the manager is not called.
  if (!cfg.VerifyAfterDeploy) return kExitSuccess;
  // The final true makes the manager wait for the distribution, which may still be serving the
  // content from before the update.
  return verifyWithManager(ctx, io, manager, cfg.VerifyAllFiles, true);
}

}  // namespace vorlis::cli
