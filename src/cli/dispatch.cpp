// The dispatcher: the first argument, compared exactly, names the command; every handler except
// deploy gets the arguments after the command word. With VORLIS_OUTPUT=json the whole run, usage
// errors included, is in JSON output mode.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.hpp"
#include "cli/exit_status.hpp"
#include "cli/json_facts.hpp"
#include "cli/json_output.hpp"
#include "cli/run.hpp"
#include "cli/template_region.hpp"
#include "cli/usage.hpp"
#include "cli/version.hpp"
#include "config/environment.hpp"
#include "core/quote.hpp"

namespace vorlis::cli {
namespace {

// Handlers share one signature, taking the arguments after the command word. runDeploy has no
// argument list, so it cannot be an entry here.
struct Command {
  std::string_view name;
  Handler handler;
};

// Searched from the top by exact name, and also the source of commandNames, so a new entry is both
// dispatched and listed. "init" shares its handler with "config init".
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

// The command words a JSON document names: the command, with the subcommand of config.
std::optional<std::string> commandWords(std::span<const std::string> args) {
  if (args.empty()) return std::nullopt;
  const std::string& command = args[0];
  // The option spellings are turned into the command words, so "--help" and "help" give the same
  // name in the document; the plain words fall through to the last return.
  if (command == "-h" || command == "--help") return "help";
  if (command == "--version") return "version";
  // The size is checked before args[1] is read. "config check --file x" is named "config check",
  // while "config" followed by an unknown word is named just "config".
  if (command == "config" && args.size() > 1 && (args[1] == "init" || args[1] == "check"))
    return command + " " + args[1];
  return command;
}

int dispatch(const Context& ctx, std::span<const std::string> args, const Streams& io) {
  if (args.empty()) {
    io.err << usageText();
    return kExitFailure;
  }
  const std::string& command = args[0];
  // Must precede the general help test, which would otherwise also catch "help sync". Only the
  // bare word takes a topic; "--help sync" prints the general usage.
  if (command == "help" && args.size() > 1) return runHelp(args.subspan(1), io);
  if (command == "-h" || command == "help" || command == "--help") {
    io.report() << usageText();
    if (io.json) io.json->set("help", helpJson(std::nullopt, usageText()));
    return kExitSuccess;
  }
  if (command == "version" || command == "--version") {
    io.report() << "vorlis " << currentVersion() << "\n";
    if (io.json) {
      io.json->set("program", json::Value::object({
                                  {"name", jsonText("vorlis")},
                                  {"version", jsonText(currentVersion())},
                              }));
    }
    return kExitSuccess;
  }
  if (command == "deploy") {
    // Stray arguments are refused instead of ignored, so that nobody deploys believing an option
    // took effect.
    if (args.size() > 1) {
      io.err << "deploy does not accept command-line options; use VORLIS_* environment variables\n";
      return kExitFailure;
    }
    return runDeploy(ctx, io);
  }
  for (const Command& entry : kCommands) {
    // subspan(1) is valid even for a lone command word, where it gives an empty span, since an
    // empty `args` returned at the top.
    if (entry.name == command) return entry.handler(ctx, args.subspan(1), io);
  }
  io.err << "unknown command " << quote(command) << "\n\n" << usageText();
  return kExitFailure;
}

}  // namespace

int run(const Context& ctx, std::span<const std::string> args, const Streams& io) {
  // The pattern is compiled before any command runs and only read afterwards.
  (void)bootstrapTemplatePattern();

  // A caller that already supplies a JSON sink keeps it, and the environment is then not
  // consulted. Otherwise a nested run would start a second document.
  if (io.json == nullptr) {
    auto mode = outputModeFrom(config::Environment::process().lookup);
    if (!mode) {
      io.err << "configuration error: " << mode.error().message() << "\n";
      return kExitFailure;
    }
    if (*mode == OutputMode::kJson) {
      // The lambda dispatches on the streams handed to it, not on the outer `io`, so that output
      // reaches the document. It captures by reference and must finish before this function
      // returns.
      return runWithJsonOutput(commandWords(args), io,
                               [&](const Streams& json) { return dispatch(ctx, args, json); });
    }
  }
  return dispatch(ctx, args, io);
}

std::vector<std::string_view> commandNames() {
  // These names are handled directly in dispatch and are missing from the table, so they are added
  // by hand; with the 15 entries the list has 18 names.
  std::vector<std::string_view> names = {"help", "version", "deploy"};
  for (const Command& entry : kCommands)
    names.push_back(entry.name);
  return names;
}

// The entry for a real process: it supplies the standard streams and leaves the choice of output
// mode to the overload above.
int run(const Context& ctx, std::span<const std::string> args) {
  return run(ctx, args, standardStreams());
}

}  // namespace vorlis::cli
