// The bootstrap-user command: not in this build yet.

#include "cli/commands.hpp"
#include "cli/unavailable.hpp"

namespace vorlis::cli {

int runBootstrapUser(const Context&, std::span<const std::string>, const Streams& io) {
  return notAvailable("bootstrap-user", io);
}

}  // namespace vorlis::cli
