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
  // `out` is a terminal that redraws a line in place, so that progress may be drawn live.
  bool liveOutput = false;
};

// std::cin, std::cout and std::cerr; the output is live when standard output is a terminal and TERM
// is set and not "dumb".
Streams standardStreams();

}  // namespace vorlis::cli
