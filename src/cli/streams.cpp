#include "cli/streams.hpp"

#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>

#include "config/environment.hpp"
#include "core/terminal.hpp"

namespace vorlis::cli {

namespace {

bool standardOutputIsLive() {
  if (!terminal::isTerminal(STDOUT_FILENO)) return false;
  const std::optional<std::string> term = config::Environment::process().lookup("TERM");
  return term && !term->empty() && *term != "dumb";
}

}  // namespace

Streams standardStreams() {
  return Streams{std::cin, std::cout, std::cerr, standardOutputIsLive()};
}

}  // namespace vorlis::cli
