// The dns command: not in this build yet.

#include "cli/commands.hpp"
#include "cli/unavailable.hpp"

namespace vorlis::cli {

int runDNS(const Context&, std::span<const std::string>, const Streams& io) {
  return notAvailable("dns", io);
}

}  // namespace vorlis::cli
