#pragma once
// What an operator reads after the content commands: the upload summary with its invalidation, the
// sync's change lines and summary, the release table, the pruned releases and the rollback line.

#include <ostream>
#include <span>
#include <string>

#include "site/api.hpp"

namespace vorlis::cli {

// The upload summary; returns the exit status: 1 (with "upload failed: CloudFront invalidation was
// not created" on `err`) when objects were written but no invalidation was made, else 0.
int reportUploadResultTo(std::ostream& out, std::ostream& err, const site::UploadResult& result);

// One "<action>\t<size>\t<key>" line per change in the order given, then the summary, marked
// " (dry run)" when `dryRun`.
void printSyncResultTo(std::ostream& out, const site::UploadResult& result, bool dryRun);

// The tab-separated table of releases under its header, in the order given; "-" for an unset
// creation time.
void printReleasesTo(std::ostream& out, std::span<const site::Release> releases);

// "deleted release <id>" per pruned release.
void printPrunedTo(std::ostream& out, std::span<const std::string> pruned);

// "Activated release <id>; invalidation <id> started."
void printRollbackTo(std::ostream& out, const site::RollbackResult& result);

}  // namespace vorlis::cli
