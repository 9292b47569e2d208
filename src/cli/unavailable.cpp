/*
 * Names the refused command on io.err and returns 1, leaving io.out untouched.
 */
#include "cli/unavailable.hpp"

namespace vorlis::cli {

int notAvailable(std::string_view command, const Streams& io) {
  io.err << command << " is not available in this build\n";
  return 1;
}

}  // namespace vorlis::cli
