// The dispatcher: the first argument, compared exactly, names the command; every handler except
// deploy gets the arguments after the command word.

#include <array>
#include <string_view>
#include <vector>

#include "cli/commands.hpp"
#include "cli/exit_status.hpp"
#include "cli/run.hpp"
#include "cli/template_region.hpp"
#include "cli/usage.hpp"
#include "cli/version.hpp"
#include "core/quote.hpp"

namespace vorlis::cli {
namespace {

struct Command {
  std::string_view name;
  Handler handler;
};

constexpr Command kCommands[] = {
    {"init", runConfigInit},   {"config", runConfig},
    {"login", runLogin},       {"bootstrap-user", runBootstrapUser},
    {"plan", runPlan},         {"status", runStatus},
    {"doctor", runDoctor},     {"verify", runVerify},
    {"upload", runUpload},     {"sync", runSync},
    {"releases", runReleases}, {"rollback", runRollback},
    {"dns", runDNS},           {"destroy", runDestroy},
    {"unlock", runUnlock},
};

}  // namespace

int run(const Context& ctx, std::span<const std::string> args, const Streams& io) {
  // The pattern is compiled before any command runs and only read afterwards.
  (void)bootstrapTemplatePattern();

  if (args.empty()) {
    io.err << usageText();
    return kExitFailure;
  }
  const std::string& command = args[0];
  if (command == "help" && args.size() > 1) return runHelp(args.subspan(1), io);
  if (command == "-h" || command == "help" || command == "--help") {
    io.out << usageText();
    return kExitSuccess;
  }
  if (command == "version" || command == "--version") {
    io.out << "vorlis " << currentVersion() << "\n";
    return kExitSuccess;
  }
  if (command == "deploy") {
    if (args.size() > 1) {
      io.err << "deploy does not accept command-line options; use VORLIS_* environment variables\n";
      return kExitFailure;
    }
    return runDeploy(ctx, io);
  }
  for (const Command& entry : kCommands) {
    if (entry.name == command) return entry.handler(ctx, args.subspan(1), io);
  }
  io.err << "unknown command " << quote(command) << "\n\n" << usageText();
  return kExitFailure;
}

std::vector<std::string_view> commandNames() {
  std::vector<std::string_view> names = {"help", "version", "deploy"};
  for (const Command& entry : kCommands)
    names.push_back(entry.name);
  return names;
}

int run(const Context& ctx, std::span<const std::string> args) {
  return run(ctx, args, standardStreams());
}

}  // namespace vorlis::cli
