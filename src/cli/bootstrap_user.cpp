// The bootstrap-user command: options, the configuration of the chosen mode, and the mode itself.

#include "cli/bootstrap_user.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "cli/commands.hpp"
#include "cli/exit_status.hpp"
#include "cli/json_facts.hpp"
#include "cli/json_output.hpp"
#include "cli/plumbing.hpp"
#include "core/flags.hpp"
#include "core/text.hpp"

namespace vorlis::cli {

namespace {

constexpr std::string_view kUsage =
    "Usage: vorlis bootstrap-user [--deploy] [--rotate] [--print-credentials] | --provision | --finalize\n";

// The option conflicts, refused before the configuration is loaded; empty when the options combine.
std::string_view conflictOf(const BootstrapUserFlags& f) {
  // Finalize is tested first, so "--finalize --provision" gets the finalize message. --deploy,
  // --rotate and --print-credentials may be combined freely. The messages end in a newline because
  // the caller prints them unchanged.
  if (f.finalize && (f.deploy || f.provision || f.rotate || f.printCredentials))
    return "--finalize cannot be combined with --deploy, --provision, --rotate, or --print-credentials\n";
  if (f.provision && (f.deploy || f.rotate || f.printCredentials))
    return "--provision cannot be combined with --deploy, --rotate, or --print-credentials\n";
  return {};
}

// The mode's name in the JSON document.
std::string_view modeName(const BootstrapUserFlags& f) {
  // The order is harmless only because conflictOf has already refused mixed modes. A run with just
  // --rotate or --print-credentials is reported as "user".
  if (f.finalize) return "finalize";
  if (f.provision) return "provision";
  return f.deploy ? "deploy" : "user";
}

}  // namespace

// Reads through the setup's lookup, so a substitute environment is honoured. A value of nothing
// but whitespace comes out empty.
std::string requestedBootstrapUserName(const BootstrapUserSetup& setup) {
  return text::trimmed(config::Getenv(setup.env.lookup, "VORLIS_IAM_USER"));
}

// Only the two modes that deploy the site are refused; --finalize and the plain user mode accept a
// configuration with a log bucket.
Status validateBootstrapModeConfig(const config::Config& cfg, const BootstrapUserFlags& flags) {
  if ((flags.deploy || flags.provision) && !cfg.LogBucket.empty()) {
    return fail(
        "bootstrap-user --deploy/--provision cannot be used with log_bucket: legacy CloudFront logging is "
        "incompatible with the dedicated runtime-user policy; use a separately managed administrator/role "
        "deployment instead");
  }
  return {};
}

// Options, conflicts, configuration and mode check come in that order, and each failure prints to
// the error stream and returns before a mode starts. From then on the exit status is that of the
// chosen mode.
int runBootstrapUserWith(const Context& ctx, std::span<const std::string> args, const Streams& io,
                         const BootstrapUserSetup& setup) {
  BootstrapUserFlags flags;
  OptionSet options("vorlis bootstrap-user");
  options.addBool("deploy", flags.deploy,
                  "provision with administrator credentials, then create the runtime user");
  options.addBool("rotate", flags.rotate, "replace existing access keys and credentials file");
  options.addBool("finalize", flags.finalize, "refresh an existing user's exact runtime policy");
  options.addBool("provision", flags.provision,
                  "reprovision with administrator credentials and immediately refinalize the existing user");
  options.addBool("print-credentials", flags.printCredentials, "also print the secret credentials to stdout");
  options.setUsage([](std::ostream& err) { err << kUsage; });
  if (!options.parseNoArguments(args, io.err)) return kExitFailure;
  if (const std::string_view conflict = conflictOf(flags); !conflict.empty()) {
    io.err << conflict;
    return kExitFailure;
  }

  // Only --deploy changes how the configuration is loaded; --provision and --finalize load it as
  // the plain user mode does.
  auto cfg = loadBootstrapConfig(flags.deploy, setup.env);
  if (!cfg) {
    fmt::print(io.err, "configuration error: {}\n", cfg.error().message());
    return kExitFailure;
  }
  if (auto accepted = validateBootstrapModeConfig(*cfg, flags); !accepted) {
    fmt::print(io.err, "configuration error: {}\n", accepted.error().message());
    return kExitFailure;
  }
  // The JSON section is optional and is written only once the configuration is accepted, so an
  // earlier failure records no mode here.
  if (io.json) io.json->section("bootstrap_user").set("mode", jsonText(modeName(flags)));
  // Finalize and provision exclude all other options and so take no flags; the last call still
  // needs them for deploy, rotate and credential printing.
  if (flags.finalize) return runBootstrapFinalize(ctx, io, *cfg, setup);
  if (flags.provision) return runBootstrapProvision(ctx, io, *cfg, setup);
  return runBootstrapRuntimeUser(ctx, io, *cfg, flags, setup);
}

int runBootstrapUser(const Context& ctx, std::span<const std::string> args, const Streams& io) {
  return runBootstrapUserWith(ctx, args, io, BootstrapUserSetup{});
}

}  // namespace vorlis::cli
