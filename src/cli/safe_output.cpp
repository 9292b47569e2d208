// The filter in front of the standard streams (see safe_output.hpp).

#include "cli/safe_output.hpp"

#include <iostream>

#include "core/quote.hpp"

namespace vorlis::cli {

namespace {

// Where the held text may be cut without splitting a UTF-8 character: before a lead byte whose
// sequence is not complete yet. A byte that cannot start or continue a sequence is cut as it is.
std::size_t completeCharacters(std::string_view text) {
  const std::size_t size = text.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto c = static_cast<unsigned char>(text[size - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t length = 1;
    if ((c & 0xE0) == 0xC0) {
      length = 2;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
    }
    return length > back ? size - back : size;
  }
  return size;
}

std::string_view controlSequence(TerminalControl control) {
  switch (control) {
    case TerminalControl::kRedrawLine:
      return "\r\x1b[K";
  }
  return {};
}

}  // namespace

SafeOutputBuffer::SafeOutputBuffer(std::streambuf& sink, const SecretRegistry& secrets)
    : sink_(sink), secrets_(secrets) {}

SafeOutputBuffer::~SafeOutputBuffer() {
  std::lock_guard lock(mutex_);
  emit(held_.size());
  sink_.pubsync();
}

SafeOutputBuffer::int_type SafeOutputBuffer::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  std::lock_guard lock(mutex_);
  held_.push_back(c);
  if (c == '\n') emit(held_.size());
  return ch;
}

std::streamsize SafeOutputBuffer::xsputn(const char* s, std::streamsize n) {
  if (n <= 0) return 0;
  const std::string_view text(s, static_cast<std::size_t>(n));
  std::lock_guard lock(mutex_);
  held_.append(text);
  if (const std::size_t newline = held_.rfind('\n'); newline != std::string::npos) emit(newline + 1);
  return n;
}

int SafeOutputBuffer::sync() {
  std::lock_guard lock(mutex_);
  emit(completeCharacters(held_));
  return sink_.pubsync();
}

void SafeOutputBuffer::sendControl(TerminalControl control) {
  const std::string_view sequence = controlSequence(control);
  std::lock_guard lock(mutex_);
  emit(held_.size());
  sink_.sputn(sequence.data(), static_cast<std::streamsize>(sequence.size()));
}

void SafeOutputBuffer::emit(std::size_t end) {
  if (end == 0) return;
  const std::string filtered = escapeControls(secrets_.redact(std::string_view(held_).substr(0, end)));
  sink_.sputn(filtered.data(), static_cast<std::streamsize>(filtered.size()));
  held_.erase(0, end);
}

SafeStandardOutput::SafeStandardOutput(const SecretRegistry& secrets)
    : coutSink_(std::cout.rdbuf()),
      cerrSink_(std::cerr.rdbuf()),
      out_(*coutSink_, secrets),
      err_(*cerrSink_, secrets),
      cerrUnitBuffered_((std::cerr.flags() & std::ios_base::unitbuf) != 0) {
  std::cout.flush();
  std::cerr.flush();
  std::cout.rdbuf(&out_);
  std::cerr.rdbuf(&err_);
  // Standard error flushes after every insertion; lines are written whole instead, as soon as they
  // end, so that a secret inserted in pieces is still recognised.
  std::cerr.unsetf(std::ios_base::unitbuf);
}

SafeStandardOutput::~SafeStandardOutput() {
  std::cout.flush();
  std::cerr.flush();
  std::cout.rdbuf(coutSink_);
  std::cerr.rdbuf(cerrSink_);
  if (cerrUnitBuffered_) std::cerr.setf(std::ios_base::unitbuf);
}

void writeTerminalControl(std::ostream& out, TerminalControl control) {
  if (auto* filtered = dynamic_cast<SafeOutputBuffer*>(out.rdbuf())) {
    filtered->sendControl(control);
    return;
  }
  const std::string_view sequence = controlSequence(control);
  out.write(sequence.data(), static_cast<std::streamsize>(sequence.size()));
}

void registerEnvironmentSecrets(SecretRegistry& secrets, const config::Lookup& lookup) {
  for (std::string_view name : {"AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "NAMECHEAP_API_KEY"}) {
    if (std::optional<std::string> value = lookup(name)) secrets.add(*value);
  }
}

}  // namespace vorlis::cli
