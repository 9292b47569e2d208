// The content commands' reports (see content_report.hpp).

#include "cli/content_report.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <fmt/ranges.h>

#include "cli/exit_status.hpp"
#include "core/quote.hpp"
#include "core/time.hpp"
#include "core/time_text.hpp"

namespace vorlis::cli {

namespace {

// Escapes each text separately, keeping order and count, so that the ", " put between the results
// by the caller is the only part of the list not passed through visible().
std::vector<std::string> visibleAll(const std::vector<std::string>& texts) {
  std::vector<std::string> shown;
  shown.reserve(texts.size());
  for (const std::string& text : texts)
    shown.push_back(visible(text));
  return shown;
}

}  // namespace

// Three cases are told apart. With 3 uploaded and no invalidation ID it fails and prints no
// summary; with 3 uploaded and an ID it prints both; with 0 uploaded and no ID it reports that no
// invalidation was needed.
int reportUploadResultTo(std::ostream& out, std::ostream& err, const site::UploadResult& result) {
  if (result.Uploaded > 0 && result.InvalidationID.empty()) {
    err << "upload failed: CloudFront invalidation was not created\n";
    return kExitFailure;
  }
  fmt::print(out, "Upload complete: {} uploaded, {} unchanged, {} bytes written to s3://{}\n",
             result.Uploaded, result.Unchanged, result.Bytes, visible(result.Bucket));
  if (!result.InvalidationID.empty()) {
    // fmt::join only refers to the vector it is given. The temporary from visibleAll lives until
    // this print call ends, so the joined view must not be stored and used later.
    fmt::print(out, "CloudFront invalidation {} created for {}\n", visible(result.InvalidationID),
               fmt::join(visibleAll(result.InvalidationPaths), ", "));
  } else {
    out << "No CloudFront invalidation was needed.\n";
  }
  return kExitSuccess;
}

// A dry run prints the same lines and counts as a real sync, so the suffix on the last line is
// what tells the two apart.
void printSyncResultTo(std::ostream& out, const site::UploadResult& result, bool dryRun) {
  for (const site::SyncChange& change : result.Changes) {
    fmt::print(out, "{}\t{}\t{}\n", visible(change.Action), change.Size, visible(change.Key));
  }
  fmt::print(out, "Sync: {} uploaded, {} deleted, {} unchanged{}\n", result.Uploaded, result.Deleted,
             result.Unchanged, dryRun ? " (dry run)" : "");
}

void printReleasesTo(std::ostream& out, std::span<const site::Release> releases) {
  out << "ACTIVE\tSTATUS\tRELEASE\tCREATED\tFILES\tBYTES\tPROBLEM\n";
  for (const site::Release& release : releases) {
    // The fields follow the header's order. An unset time becomes "-" so that the CREATED column
    // is not blank, and an empty problem leaves the row ending in a tab, which keeps the number of
    // columns constant.
    fmt::print(out, "{}\t{}\t{}\t{}\t{}\t{}\t{}\n", release.Active,
               release.Incomplete ? "incomplete" : "complete", visible(release.ID),
               release.CreatedAt.isZero() ? "-" : formatRFC3339(release.CreatedAt), release.FileCount,
               release.Bytes, visible(release.Problem));
  }
}

// Prints nothing at all for an empty list, so a caller that wants a line in that case has to write
// it.
void printPrunedTo(std::ostream& out, std::span<const std::string> pruned) {
  for (const std::string& id : pruned)
    out << "deleted release " << visible(id) << "\n";
}

// Has no failure branch, so it is meant for a rollback that has already succeeded.
void printRollbackTo(std::ostream& out, const site::RollbackResult& result) {
  fmt::print(out, "Activated release {}; invalidation {} started.\n", visible(result.Release.ID),
             visible(result.InvalidationID));
}

}  // namespace vorlis::cli
