// The login command: not in this build yet.

#include "cli/commands.hpp"
#include "cli/unavailable.hpp"

namespace vorlis::cli {

int runLogin(const Context&, std::span<const std::string>, const Streams& io) {
  return notAvailable("login", io);
}

}  // namespace vorlis::cli
