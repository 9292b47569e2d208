// Process entry: one root context that the first interrupt cancels, one command, its exit status.
// Everything the command writes passes the output filter, which knows the secrets of the
// environment from the start.

#include <string>
#include <vector>

#include "cli/run.hpp"
#include "cli/safe_output.hpp"
#include "config/environment.hpp"
#include "core/context.hpp"
#include "core/secrets.hpp"

int main(int argc, char** argv) {
  vorlis::Context root = vorlis::installSignalWatch();
  vorlis::cli::registerEnvironmentSecrets(vorlis::processSecrets(),
                                          vorlis::config::Environment::process().lookup);
  const vorlis::cli::SafeStandardOutput output(vorlis::processSecrets());
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return vorlis::cli::run(root, args);
}
