#pragma once
// The last step of everything the product writes to its standard output and standard error:
// every registered secret is replaced by the redaction marker, and whatever a terminal would act
// on (escape sequences, carriage returns, other C0 and C1 controls, DEL, bytes that are not UTF-8)
// becomes the same visible escape that quoted values use. Line feeds and tabs pass.
//
// Text is held until its line is complete, so that a secret written in pieces is still recognised.
// An explicit flush (a prompt before input) writes the partial line at once; only a character whose
// UTF-8 bytes are not all written yet is kept back.
//
// The terminal controls that the product itself sends (a line redrawn in place) pass by a narrow
// way of their own: a fixed set of sequences, named by `TerminalControl`, never built from text.

#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "config/environment.hpp"
#include "core/secrets.hpp"

namespace vorlis::cli {

// The terminal's own sequences that the product may send unescaped.
enum class TerminalControl {
  kRedrawLine,  // carriage return, then erase to the end of the line: the line starts again
};

// A stream buffer that filters what it is given as above and passes the result to `sink`.
// Thread-safe: a progress line from a background task never interleaves inside another line.
class SafeOutputBuffer final : public std::streambuf {
 public:
  SafeOutputBuffer(std::streambuf& sink, const SecretRegistry& secrets);
  SafeOutputBuffer(const SafeOutputBuffer&) = delete;
  SafeOutputBuffer& operator=(const SafeOutputBuffer&) = delete;
  // Writes what is left, the partial last line included.
  ~SafeOutputBuffer() override;

  // Writes what is held, then `control` as it is.
  void sendControl(TerminalControl control);

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Writes the text up to `end` of the held text, filtered, and drops it.
  void emit(std::size_t end);

  std::mutex mutex_;
  std::streambuf& sink_;
  const SecretRegistry& secrets_;
  std::string held_;
};

// For its lifetime, std::cout and std::cerr write through SafeOutputBuffers over their own buffers;
// at its end both are flushed and restored. One per process, made by the entry point.
class SafeStandardOutput {
 public:
  explicit SafeStandardOutput(const SecretRegistry& secrets);
  SafeStandardOutput(const SafeStandardOutput&) = delete;
  SafeStandardOutput& operator=(const SafeStandardOutput&) = delete;
  ~SafeStandardOutput();

 private:
  std::streambuf* coutSink_;
  std::streambuf* cerrSink_;
  SafeOutputBuffer out_;
  SafeOutputBuffer err_;
  bool cerrUnitBuffered_;
};

// Writes `control` to `out`: past the filter when `out` writes through a SafeOutputBuffer, else as
// it is (a stream without the filter has nothing to get past).
void writeTerminalControl(std::ostream& out, TerminalControl control);

// Registers the secrets the run is given in its environment: AWS_SECRET_ACCESS_KEY,
// AWS_SESSION_TOKEN and NAMECHEAP_API_KEY. (Secrets learned later register where they are learned.)
void registerEnvironmentSecrets(SecretRegistry& secrets, const config::Lookup& lookup);

}  // namespace vorlis::cli
