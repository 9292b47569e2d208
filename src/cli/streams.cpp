/*
 * Binds the process's own standard streams by reference, so nothing is copied or owned.
 */
#include "cli/streams.hpp"

#include <iostream>

namespace vorlis::cli {

Streams standardStreams() {
  return Streams{std::cin, std::cout, std::cerr};
}

}  // namespace vorlis::cli
