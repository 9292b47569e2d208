// vorlis-provision-dev: provisions the site's infrastructure and deploys the local files with
// provisioning rights, for the end-to-end tests and scripts/try. It loads the configuration as the
// vorlis command does, runs the deploy through a provisioning site manager and prints the deploy
// report; exit status 0, 1 or 2 (certificate waiting for DNS validation) as for `vorlis deploy`.
// Not part of the product: operators provision with `vorlis bootstrap-user --deploy`.

#include <iostream>
#include <string_view>

#include "cli/deploy_report.hpp"
#include "cli/plumbing.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "site/deploy/deploy.hpp"
#include "site/manager.hpp"

int main(int argc, char** argv) {
  using namespace vorlis;
  if (argc > 1) {
    const std::string_view arg = argv[1];
    std::ostream& out = arg == "-h" || arg == "--help" ? std::cout : std::cerr;
    out << "Usage: vorlis-provision-dev\n\n"
           "Provisions the site configured by .vorlis.yaml and VORLIS_* variables with the AWS\n"
           "credentials of the standard chain, deploys the local files and prints the deploy report.\n"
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
  const Status outcome = (*manager)->Deploy(root, result);
  return cli::reportDeployTo(std::cout, std::cerr, outcome, *cfg, result, cli::kBootstrapDeployLabels);
}
