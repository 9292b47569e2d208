// The unlock command: `unlock --yes <lease-owner>` removes the release mutation lease of a run that
// is gone (killed, or its machine lost) and so can no longer release it, naming the owner that the
// refusal of the next run showed. Every guard is checked before anything is loaded.

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <string>
#include <string_view>

#include "cli/commands.hpp"
#include "cli/exit_status.hpp"
#include "cli/json_facts.hpp"
#include "cli/json_output.hpp"
#include "cli/plumbing.hpp"
#include "cli/repair_hints.hpp"
#include "core/flags.hpp"
#include "core/quote.hpp"
#include "core/time_text.hpp"

namespace vorlis::cli {

namespace {

constexpr std::string_view kUnlockUsage = "Usage: vorlis unlock --yes <lease-owner>\n";

}  // namespace

int runUnlock(const Context& ctx, std::span<const std::string> args, const Streams& io) {
  bool yes = false;
  OptionSet options("vorlis unlock");
  options.addBool("yes", yes, "confirm removing the lease of a run that is gone");
  // Parsing stops at the owner, so an option after it is a second argument.
  auto rest = options.parse(args, io.err);
  if (!rest || rest->size() != 1 || rest->front().empty()) {
    io.err << kUnlockUsage;
    return kExitFailure;
  }
  if (!yes) {
    io.err << "unlock requires --yes\n";
    return kExitFailure;
  }

  auto loaded = loadInfrastructureManager(ctx, io);
  if (!loaded) return kExitFailure;
  auto removed = loaded->manager->Unlock(ctx, rest->front());
  if (!removed) {
    fmt::print(io.err, "unlock failed: {}\n", removed.error().message());
    printRepairHint(io.err, ctx, removed.error(), kRuntimeCommand);
    return kExitFailure;
  }
  fmt::print(io.report(), "Removed release mutation lease of owner {} (expires {})\n",
             visible(removed->Owner), formatRFC3339(removed->ExpiresAt));
  if (io.json) {
    io.json->set("unlock", json::Value::object({
                               {"owner", jsonText(removed->Owner)},
                               {"expires_at", jsonText(formatRFC3339(removed->ExpiresAt))},
                           }));
  }
  return kExitSuccess;
}

}  // namespace vorlis::cli
