#pragma once
// The HTTPS verification step of the content commands and its report: one line per check ("OK" or
// "FAIL", status, key, URL) with the redirect and the failure beneath it, and the success sentence
// only when every check passed, redirects included.

#include <functional>
#include <ostream>
#include <string>

#include "cli/streams.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "site/api.hpp"
#include "site/manager.hpp"

namespace vorlis::cli {

// Anything that verifies the live site: the site manager's `Verify` or `VerifyRetained`, or a test's
// stand-in. Takes the context, whether to check every file, whether to wait for the distribution
// first, and the result to fill.
using verificationManager =
    std::function<Status(const Context& ctx, bool all, bool wait, site::VerifyResult& result)>;

// The site manager's verification of the local files.
inline verificationManager verificationOf(site::Manager& manager) {
  return [&manager](const Context& ctx, bool all, bool wait, site::VerifyResult& result) {
    return manager.Verify(ctx, all, wait, result);
  };
}

// Runs the verification and reports it; returns the exit status (0 only when every check passed).
int verifyWithManager(const Context& ctx, const Streams& io, const verificationManager& manager, bool all,
                      bool wait);

// After a successful content update: verifies every file or a sample (as configured), waiting for
// the distribution, when the configuration asks for verification; otherwise returns 0.
int verifyAfterContentUpdate(const Context& ctx, const Streams& io, const config::Config& cfg,
                             const verificationManager& manager);

// The report of a verification whose outcome is `outcome`: the text below, or in JSON output mode
// its "verification" member; returns the exit status.
int reportVerification(const Streams& io, const site::VerifyResult& result, const Status& outcome);

// Prints the checks (or, when `outcome` failed, only its error) and returns the exit status.
int reportVerificationResult(std::ostream& out, std::ostream& err, const site::VerifyResult& result,
                             const Status& outcome);

// Why the check failed, by the first rule that applies (error, HTTP status, digest, canonical
// redirect); empty when it passed.
std::string failedVerificationDetail(const site::VerifyCheck& check);

}  // namespace vorlis::cli
