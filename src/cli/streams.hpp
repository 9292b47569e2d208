#pragma once
// The standard streams a command uses, passed in so that tests run commands in-process and read
// what they wrote.

#include <istream>
#include <ostream>

namespace vorlis::cli {

struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// std::cin, std::cout and std::cerr.
Streams standardStreams();

}  // namespace vorlis::cli
