#pragma once
// The terminal pieces of interactive prompts: whether a descriptor is a terminal, reading one line
// without reading ahead, reading one line with echo switched off, and saving the terminal's state
// so that it can be put back (after an interrupt during a hidden prompt); and the width of the
// terminal that a line redrawn in place must fit.

#include <memory>
#include <string>

#include "core/error.hpp"

namespace vorlis::terminal {

// The end of the input before a line feed, with nothing read.
extern const Error ErrEndOfInput;

bool isTerminal(int fd);

// The number of columns of the terminal `fd`, 0 when it is none or does not say.
int columns(int fd);

// A snapshot of a terminal's settings.
class SavedState {
 public:
  SavedState();
  SavedState(const SavedState&);
  SavedState& operator=(const SavedState&);
  ~SavedState();

  int fd() const noexcept { return fd_; }

 private:
  friend Result<SavedState> saveState(int fd);
  friend Status restoreState(const SavedState& state);
  friend Result<std::string> readHiddenLine(int fd);
  struct Settings;
  int fd_ = -1;
  std::unique_ptr<Settings> settings_;
};

// Fails when `fd` is not a terminal.
Result<SavedState> saveState(int fd);
Status restoreState(const SavedState& state);

// Reads one byte at a time up to a line feed, so that nothing past the line is consumed; returns the
// bytes before it with trailing carriage returns removed. At the end of input, the bytes read so far
// when there are any, else ErrEndOfInput. Other read errors are returned (EINTR is retried).
Result<std::string> readLine(int fd);

// Reads one line from the terminal `fd` with echo switched off (line editing and signal keys stay
// on), then puts the previous settings back, also when the read fails. Nothing is written: the
// caller prints the line end that the hidden input did not echo.
Result<std::string> readHiddenLine(int fd);

}  // namespace vorlis::terminal
