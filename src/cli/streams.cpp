/*
 * Connects commands to the process's standard streams and sends report text to a discarding stream
 * while a JSON document is being built.
 */
#include "cli/streams.hpp"

#include <unistd.h>

#include <iostream>
#include <optional>
#include <streambuf>
#include <string>

#include "config/environment.hpp"
#include "core/terminal.hpp"

namespace vorlis::cli {

namespace {

class DiscardBuffer final : public std::streambuf {
 protected:
  // not_eof yields a success value even for eof, so writes to the discarding stream leave no error
  // state behind.
  int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::ostream& discardStream() {
  // The stream holds a pointer to the buffer, so the buffer is built first and destroyed last.
  static DiscardBuffer buffer;
  static std::ostream stream(&buffer);
  return stream;
}

bool standardOutputIsLive() {
  if (!terminal::isTerminal(STDOUT_FILENO)) return false;
  const std::optional<std::string> term = config::Environment::process().lookup("TERM");
  return term && !term->empty() && *term != "dumb";
}

}  // namespace

std::ostream& Streams::report() const {
  return json != nullptr ? discardStream() : out;
}

Streams standardStreams() {
  return Streams{std::cin, std::cout, std::cerr, standardOutputIsLive()};
}

}  // namespace vorlis::cli
