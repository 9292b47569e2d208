#pragma once
// The bootstrap-user command: moves a site from administrator credentials to its own runtime IAM
// user. Four modes: the runtime user (default, with --rotate and --print-credentials), an
// administrator deploy first (--deploy), administrator reprovisioning with policy refinalization
// (--provision) and policy refinalization alone (--finalize). `runBootstrapUser` (commands.hpp) runs
// it on the process; the setup below lets tests give it another environment, AWS set-up or clock.

#include <span>
#include <string>

#include "bootstrap/service.hpp"
#include "cli/streams.hpp"
#include "config/config.hpp"
#include "config/environment.hpp"
#include "core/context.hpp"
#include "site/api.hpp"

namespace vorlis::cli {

struct BootstrapUserSetup {
  config::Environment env = config::Environment::process();
  bootstrap::ServiceOptions service{};
  site::ManagerOptions manager{};
};

struct BootstrapUserFlags {
  bool deploy = false;
  bool rotate = false;
  bool finalize = false;
  bool provision = false;
  bool printCredentials = false;
};

int runBootstrapUserWith(const Context& ctx, std::span<const std::string> args, const Streams& io,
                         const BootstrapUserSetup& setup);

// The modes after the configuration was loaded and accepted (bootstrap_user_modes.cpp,
// bootstrap_user_runtime.cpp).
int runBootstrapFinalize(const Context& ctx, const Streams& io, const config::Config& cfg,
                         const BootstrapUserSetup& setup);
int runBootstrapProvision(const Context& ctx, const Streams& io, const config::Config& cfg,
                          const BootstrapUserSetup& setup);
int runBootstrapRuntimeUser(const Context& ctx, const Streams& io, const config::Config& cfg,
                            const BootstrapUserFlags& flags, const BootstrapUserSetup& setup);

// The runtime user's name: the trimmed VORLIS_IAM_USER, empty for the default name.
std::string requestedBootstrapUserName(const BootstrapUserSetup& setup);

// Refuses --deploy and --provision for a site with legacy CloudFront logging.
Status validateBootstrapModeConfig(const config::Config& cfg, const BootstrapUserFlags& flags);

}  // namespace vorlis::cli
