// The configuration wizard and check ("init", "config init", "config check"): not in this build yet.

#include "cli/commands.hpp"
#include "cli/unavailable.hpp"

namespace vorlis::cli {

int runConfigInit(const Context&, std::span<const std::string>, const Streams& io) {
  return notAvailable("config init", io);
}

int runConfigCheck(const Context&, std::span<const std::string>, const Streams& io) {
  return notAvailable("config check", io);
}

}  // namespace vorlis::cli
