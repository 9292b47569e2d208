// "init", "config init" and "config check": the wizard and the check on the command line, with the
// next steps after a written configuration. At a terminal each answer is read on its own thread, so
// that an interrupt ends the wizard at once with nothing written.

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <unistd.h>

#include <iostream>

#include "cli/commands.hpp"
#include "cli/config_check.hpp"
#include "cli/exit_status.hpp"
#include "cli/json_facts.hpp"
#include "cli/json_output.hpp"
#include "cli/login.hpp"
#include "cli/plumbing.hpp"
#include "cli/stack_link.hpp"
#include "cli/wizard.hpp"
#include "core/flags.hpp"
#include "core/terminal.hpp"

namespace vorlis::cli {
namespace {

constexpr std::string_view kInitUsage = "Usage: vorlis config init [--output path] [--force]\n";
constexpr std::string_view kCheckUsage = "Usage: vorlis config check [--file path]\n";

// Lines of the process's standard input are read straight from the descriptor on a thread of their
// own, raced against the interrupt; any other stream (a test's) is read in place.
WizardLineReader lineReader(const Context& ctx, const Streams& io) {
  // The stream is recognised by its address, so only the real std::cin takes the threaded path.
  // For other streams the lambda keeps a reference to the stream itself, which must outlive the
  // returned reader.
  if (&io.in != &std::cin) return [&in = io.in] { return readLineFrom(in); };
  // Stays empty when standard input is not a terminal or its state could not be saved, as with
  // piped answers, so awaitPrompt is then handed a function that must not be called unchecked.
  std::function<void()> restoreTerminal;
  if (terminal::isTerminal(STDIN_FILENO)) {
    if (auto saved = terminal::saveState(STDIN_FILENO)) {
      // The saved state is copied into the closure because `saved` ends with this block, while the
      // reader is used long after. The restore result is dropped since there is nobody to report
      // it to.
      restoreTerminal = [state = *saved] { (void)terminal::restoreState(state); };
    }
  }
  // Both captures are copies, since the reader outlives this function and is called again for
  // later answers.
  return [ctx, restoreTerminal] {
    return awaitPrompt<std::string>(ctx, restoreTerminal, [] { return terminal::readLine(STDIN_FILENO); });
  };
}

// Prints two numbered steps when AWS credentials are found through `lookup` and three when they
// are not, because getting credentials then becomes a step of its own. The numbers are written
// into the literals, so adding a step means renumbering both branches.
void writeNextSteps(std::ostream& out, const config::Config& cfg, const config::Lookup& lookup) {
  out << "\nRecommended next steps:\n"
         "  1. Review the generated YAML and run `vorlis config check`.\n";
  if (awsCredentialsAvailable(lookup)) {
    out << "  2. AWS credentials are present. Run `vorlis bootstrap-user --deploy` to provision the site, "
           "then "
           "create its runtime user.\n";
  } else {
    out << "  2. Get provisioning credentials. Either export temporary AWS administrator/role\n"
           "     credentials, or launch the bootstrap stack and run `vorlis login`:\n";
    fmt::print(out, "\n     {}\n\n", bootstrapStackLaunchURL(cfg.Domain, lookup));
    out << "  3. Run `vorlis bootstrap-user --deploy` to provision the site, then create its runtime user.\n";
  }
  fmt::print(out, "  Site: https://{}\n", cfg.Domain);
}

// Builds the "configuration" member from the same summary the text report prints, with the
// recommendations worked out again from the configuration. The key flag is passed in so that text
// and JSON rest on one test.
json::Value configSummaryJson(const ConfigSummary& summary, bool accessKeysInEnvironment) {
  const config::Config& cfg = summary.cfg;
  return json::Value::object({
      {"file", jsonTextOrNull(cfg.ConfigFile)},
      {"domain", jsonText(cfg.Domain)},
      {"aliases", jsonTexts(cfg.Aliases)},
      {"canonical_domain", jsonText(cfg.CanonicalDomain)},
      {"region", jsonText(cfg.Region)},
      {"source_dir", jsonText(cfg.SourceDir)},
      {"routing", jsonText(cfg.RoutingMode)},
      {"files", jsonInteger(static_cast<std::int64_t>(summary.files))},
      {"bytes", jsonInteger(summary.bytes)},
      {"recommendations", jsonTexts(configRecommendations(cfg))},
      {"aws_access_keys_in_environment", json::Value::boolean(accessKeysInEnvironment)},
  });
}

}  // namespace

// Reached from both "init" and "config init", and from a bare "config" with no arguments, which
// leaves the defaults: write .vorlis.yaml and replace nothing.
int runConfigInit(const Context& ctx, std::span<const std::string> args, const Streams& io) {
  // Comes before option parsing, so in JSON output mode even a wrong option gets this refusal and
  // its status rather than the usage line.
  if (auto refused = refuseJsonForInteractive(io, "the configuration wizard")) return *refused;
  std::string output = ".vorlis.yaml";
  bool force = false;
  OptionSet options("vorlis config init");
  options.addText("output", output, "configuration file to create");
  options.addBool("force", force, "replace an existing configuration");
  auto rest = options.parse(args, io.err);
  // The parser hands back the words that are not options. This command takes none, so a leftover
  // word is as much an error as a failed parse, which has to be tested first because `rest` holds
  // no list then.
  if (!rest || !rest->empty()) {
    io.err << kInitUsage;
    return kExitFailure;
  }

  auto cfg = runWizard(lineReader(ctx, io), io.out, output, force);
  if (!cfg) {
    // An interrupt leaves the cursor behind the unanswered prompt. The newline moves the message
    // to a line of its own, and the flush puts it out before anything is written to the separate
    // error stream.
    if (ctx.done()) io.out << "\n" << std::flush;
    fmt::print(io.err, "configuration wizard failed: {}\n", cfg.error());
    return kExitFailure;
  }
  writeNextSteps(io.out, *cfg, config::Environment::process().lookup);
  return kExitSuccess;
}

int runConfigCheck(const Context&, std::span<const std::string> args, const Streams& io) {
  std::string file;
  OptionSet options("vorlis config check");
  options.addText("file", file, "validate this file without environment overrides");
  auto rest = options.parse(args, io.err);
  if (!rest || !rest->empty()) {
    io.err << kCheckUsage;
    return kExitFailure;
  }

  const config::Environment env = config::Environment::process();
  // Without --file the text is empty, which selects the effective configuration. The same `env`
  // serves this call and the key test below, so both look at one environment.
  auto summary = summarizeConfig(file, env);
  if (!summary) {
    fmt::print(io.err, "configuration check failed: {}\n", summary.error());
    return kExitFailure;
  }
  printConfigSummaryTo(io.report(), *summary);
  // Only informs: missing keys change the wording and the JSON flag, while the exit status stays
  // 0.
  const bool keys = awsCredentialsAvailable(env.lookup);
  if (keys) {
    io.report() << "AWS access-key environment variables: present (authentication is verified only when an "
                   "AWS command runs).\n";
  } else {
    io.report() << "AWS access-key environment variables: not set; AWS commands may still use a configured "
                   "profile, SSO, web identity, or instance/task role.\n";
  }
  // `json` is null outside JSON output mode. The member is set on success alone, after the text
  // report.
  if (io.json) io.json->set("configuration", configSummaryJson(*summary, keys));
  return kExitSuccess;
}

}  // namespace vorlis::cli
