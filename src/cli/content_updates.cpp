// The content update commands upload and sync: publish changed local files (sync also lists what
// differs and, when asked, removes remote files gone locally), report, and verify the live site when
// the configuration asks for it. Confirmation is never asked: destructive variants need --yes, and
// every guard is checked before anything is loaded.

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <string>
#include <string_view>

#include "cli/commands.hpp"
#include "cli/content_report.hpp"
#include "cli/exit_status.hpp"
#include "cli/json_facts.hpp"
#include "cli/json_output.hpp"
#include "cli/plumbing.hpp"
#include "cli/repair_hints.hpp"
#include "cli/verification_report.hpp"
#include "config/environment.hpp"
#include "core/flags.hpp"
#include "core/text.hpp"

namespace vorlis::cli {

namespace {

constexpr std::string_view kUploadUsage = "Usage: vorlis upload [--all | --file path]\n";
constexpr std::string_view kSyncUsage = "Usage: vorlis sync [--dry-run] [--delete --yes]\n";

}  // namespace

// The guards run first, then the manager is loaded, the upload made, the result recorded and
// reported, and the live site verified. Each step returns early on failure, so verification
// follows only an upload that was reported as complete.
int runUpload(const Context& ctx, std::span<const std::string> args, const Streams& io) {
  std::string file;
  bool all = false;
  OptionSet options("vorlis upload");
  options.addText("file", file, "upload one file relative to VORLIS_SOURCE_DIR");
  options.addBool("all", all, "upload all files (the default)");
  // The parser writes the usage line itself, once.
  options.setUsage([](std::ostream& err) { err << kUploadUsage; });
  if (!options.parseNoArguments(args, io.err)) return kExitFailure;
  // Tested before the environment is consulted, so only a --file given on the command line
  // conflicts with --all.
  if (all && !file.empty()) {
    io.err << "--all and --file cannot be used together\n";
    return kExitFailure;
  }
  // The variable is a fallback for when neither option is given. With VORLIS_UPLOAD_FILE set to "
  // a.html ", a plain "upload" sends a.html, while "upload --all" ignores the variable and keeps
  // `file` empty, which stands for all files. A blank value trims to empty and means the same.
  if (!all && file.empty()) {
    const std::string fromEnvironment = config::Getenv("VORLIS_UPLOAD_FILE");
    file = std::string(text::trimSpace(fromEnvironment));
  }

  auto loaded = loadManager(ctx, io);
  if (!loaded) return kExitFailure;
  auto uploaded = loaded->manager->Upload(ctx, file);
  if (!uploaded) {
    fmt::print(io.err, "upload failed: {}\n", uploaded.error().message());
    printRepairHint(io.err, ctx, uploaded.error(), kRuntimeCommand, provisioningOf(*loaded->manager));
    return kExitFailure;
  }
  // Set before the report is judged, so the JSON document still holds the upload's facts when the
  // missing invalidation makes the command fail.
  if (io.json) io.json->set("upload", uploadJson(*uploaded));
  if (const int status = reportUploadResultTo(io.report(), io.err, *uploaded); status != kExitSuccess)
    return status;
  return verifyAfterContentUpdate(ctx, io, loaded->config, verificationOf(*loaded->manager));
}

int runSync(const Context& ctx, std::span<const std::string> args, const Streams& io) {
  bool deleteRemote = false;
  bool dryRun = false;
  bool yes = false;
  OptionSet options("vorlis sync");
  options.addBool("delete", deleteRemote, "delete remote files missing locally");
  options.addBool("dry-run", dryRun, "show changes without applying them");
  options.addBool("yes", yes, "confirm remote deletions");
  auto rest = options.parse(args, io.err);
  if (!rest || !rest->empty()) {
    io.err << kSyncUsage;
    return kExitFailure;
  }
  // Only a real deletion needs confirming: --delete alone stops here, --delete --dry-run and
  // --delete --yes pass, and --yes without --delete changes nothing.
  if (deleteRemote && !dryRun && !yes) {
    io.err << "sync --delete requires --yes, or use --dry-run first\n";
    return kExitFailure;
  }

  auto loaded = loadManager(ctx, io);
  if (!loaded) return kExitFailure;
  // Both flags go to the manager, which does the comparing and deleting. With `dryRun` the result
  // describes changes that were not made.
  auto synced = loaded->manager->Sync(ctx, deleteRemote, dryRun);
  if (!synced) {
    fmt::print(io.err, "sync failed: {}\n", synced.error().message());
    printRepairHint(io.err, ctx, synced.error(), kRuntimeCommand, provisioningOf(*loaded->manager));
    return kExitFailure;
  }
  printSyncResultTo(io.report(), *synced, dryRun);
  if (io.json) io.json->set("sync", syncJson(*synced, dryRun));
  // A dry run has published nothing, so the live site is not verified against the local files.
  if (dryRun) return kExitSuccess;
  return verifyAfterContentUpdate(ctx, io, loaded->config, verificationOf(*loaded->manager));
}

}  // namespace vorlis::cli
