// vorlis-provision-dev: provisions the site's infrastructure and deploys the local files with
// provisioning rights, for the deploy benchmark (bench/). It loads the configuration as the vorlis
// command does, runs the deploy through a provisioning site manager and prints the deploy
// report; exit status 0, 1 or 2 (certificate waiting for DNS validation) as for `vorlis deploy`.
// With --recover-retained it first puts back into service the release that a destroy with
// --retain-bucket kept, as `vorlis bootstrap-user --provision` does, and deploys the local files only
// when there is none.
// Not part of the product: operators provision with `vorlis bootstrap-user --deploy`.

#include <iostream>
#include <string_view>

#include "cli/deploy_report.hpp"
#include "cli/plumbing.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "site/api/deploy_result.hpp"
#include "site/manager.hpp"

int main(int argc, char** argv) {
  using namespace vorlis;
  const std::string_view arg = argc > 1 ? argv[1] : "";
  const bool recover = argc == 2 && arg == "--recover-retained";
  if (argc > 1 && !recover) {
    std::ostream& out = arg == "-h" || arg == "--help" ? std::cout : std::cerr;
    out << "Usage: vorlis-provision-dev [--recover-retained]\n\n"
           "Provisions the site configured by .vorlis.yaml and VORLIS_* variables with the AWS\n"
           "credentials of the standard chain, deploys the local files and prints the deploy report.\n"
           "--recover-retained serves the release a retained-bucket destroy kept, when there is one.\n"
           "For tests and scripts/try only.\n";
    return &out == &std::cout ? 0 : 1;
  }
  const Context root = installSignalWatch();
  auto cfg = config::Load();
  if (!cfg) {
    std::cerr << "configuration error: " << cfg.error().message() << "\n";
    return 1;
  }
  auto manager = site::Manager::NewProvisioning(root, cli::streamProgress(std::cout), *cfg);
  if (!manager) {
    std::cerr << "AWS initialization failed: " << manager.error().message() << "\n";
    return 1;
  }
  site::DeployResult result;
  if (recover) {
    const Status recovered = (*manager)->RecoverRetained(root, result);
    if (recovered || !is(recovered.error(), site::ErrNoRetainedReleaseRecovery)) {
      return cli::reportDeployTo(std::cout, std::cerr, recovered, *cfg, result,
                                 cli::kBootstrapRetainedLabels);
    }
    result = {};
  }
  const Status outcome = (*manager)->Deploy(root, result);
  return cli::reportDeployTo(std::cout, std::cerr, outcome, *cfg, result, cli::kBootstrapDeployLabels);
}
