#pragma once
// The standard streams a command uses, passed in so that tests run commands in-process and read
// what they wrote.

#include <istream>
#include <ostream>

namespace vorlis::cli {

class JsonReport;

struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  // `out` is a terminal that redraws a line in place, so that progress may be drawn live.
  bool liveOutput = false;
  // In JSON output mode (cli/json_output.hpp) the document being built, and `out` then carries only
  // progress; null in text mode.
  JsonReport* json = nullptr;

  // Where a report's text goes: `out` in text mode, nowhere in JSON mode, where the document is
  // the report.
  std::ostream& report() const;
};

// std::cin, std::cout and std::cerr; the output is live when standard output is a terminal and TERM
// is set and not "dumb".
Streams standardStreams();

}  // namespace vorlis::cli
