// The destroy command: not in this build yet. (The dns command is in dns.cpp.)

#include "cli/commands.hpp"
#include "cli/unavailable.hpp"

namespace vorlis::cli {

int runDestroy(const Context&, std::span<const std::string>, const Streams& io) {
  return notAvailable("destroy", io);
}

}  // namespace vorlis::cli
