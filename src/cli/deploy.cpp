// The deploy command: not in this build yet.

#include "cli/commands.hpp"
#include "cli/unavailable.hpp"

namespace vorlis::cli {

int runDeploy(const Context&, const Streams& io) {
  return notAvailable("deploy", io);
}

}  // namespace vorlis::cli
