// The deploy command: provisions or reconciles the site's AWS resources, publishes the local files,
// reports the outcome and, when configured, verifies the live site over HTTPS.

#include "cli/commands.hpp"
#include "cli/deploy_report.hpp"
#include "cli/exit_status.hpp"
#include "cli/plumbing.hpp"
#include "cli/repair_hints.hpp"
#include "cli/verification_report.hpp"

namespace vorlis::cli {

int runDeploy(const Context& ctx, const Streams& io) {
  auto loaded = loadManager(ctx, io);
  if (!loaded) return kExitFailure;
  site::DeployResult result;
  const Status outcome = loaded->manager->Deploy(ctx, result);
  const int status = reportDeploy(io, outcome, loaded->config, result, kDeployLabels);
  if (status == 1) {
    printRepairHint(io.err, ctx, outcome.error(), kRuntimeCommand, provisioningOf(*loaded->manager));
  }
  if (status != 0) return status;
  return verifyAfterContentUpdate(ctx, io, loaded->config, verificationOf(*loaded->manager));
}

}  // namespace vorlis::cli
