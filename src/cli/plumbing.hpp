#pragma once
// What the command handlers share: loading the configuration and constructing the site manager
// with the two fixed failure lines, loading the bootstrap-user configuration, resolving paths whose
// tail may not exist yet, deciding whether a path lies inside the site source directory, and
// noticing AWS access keys in the environment.

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/streams.hpp"
#include "config/config.hpp"
#include "config/environment.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/progress.hpp"
#include "site/manager.hpp"

namespace vorlis::cli {

// Progress lines written whole to a stream (the command's standard output), flushed after each.
std::shared_ptr<Progress> streamProgress(std::ostream& out);
// The progress of a command that may write many files: on a live standard output, drawn live
// (cli/live_progress.hpp); otherwise `streamProgress` of the standard output.
std::shared_ptr<Progress> commandProgress(const Streams& io);

// One of the two configuration loaders (`config::Load` or `config::LoadInfrastructure`).
using ConfigLoader = std::function<Result<config::Config>(const config::Environment&)>;

struct LoadedManager {
  std::unique_ptr<site::Manager> manager;
  config::Config config;
};

// Loads the configuration, then constructs the site manager with the command's standard output as
// its progress writer. On failure writes "configuration error: %v" or "AWS initialization failed:
// %v" to standard error and returns nothing; the handler then returns status 1. No AWS request is
// made after a configuration error.
std::optional<LoadedManager> loadManagerWith(const Context& ctx, const ConfigLoader& loader,
                                             const Streams& io,
                                             const config::Environment& env = config::Environment::process(),
                                             site::ManagerOptions options = {});
// With `config::Load` (the local content is validated): deploy, upload, sync, verify, plan.
std::optional<LoadedManager> loadManager(const Context& ctx, const Streams& io,
                                         const config::Environment& env = config::Environment::process(),
                                         site::ManagerOptions options = {});
// With `config::LoadInfrastructure`: status, doctor, releases, rollback, dns, destroy.
std::optional<LoadedManager> loadInfrastructureManager(
    const Context& ctx, const Streams& io, const config::Environment& env = config::Environment::process(),
    site::ManagerOptions options = {});

// The configuration of bootstrap-user: `Load` when the content is to be validated, else
// `LoadInfrastructure`. Prints nothing.
Result<config::Config> loadBootstrapConfig(bool validateContent,
                                           const config::Environment& env = config::Environment::process());

// The path made absolute and clean, with the links of its longest existing prefix resolved and the
// missing tail kept literally.
Result<std::string> resolvePathAllowMissing(std::string_view path);

// Whether `target` is `directory` or lies below it, judged on the link-resolved forms of both (a
// sibling "site-old" is not inside "site"; a path through a link into the directory is).
Result<bool> pathWithinDirectory(std::string_view directory, std::string_view target);

// True when both AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are non-empty after trimming. Decides
// wording only, never authentication.
bool awsCredentialsAvailable(const config::Lookup& lookup);

}  // namespace vorlis::cli
