#include "core/terminal.hpp"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs.hpp"

namespace vorlis::terminal {

const Error ErrEndOfInput("EOF");

// Defined here to keep termios out of the header, which is why the constructors and destructor
// that need the complete type are defined here too.
struct SavedState::Settings {
  termios attributes{};
};

SavedState::SavedState() = default;

// Copies get their own settings, so each snapshot can be restored independently of the other's
// lifetime.
SavedState::SavedState(const SavedState& other)
    : fd_(other.fd_), settings_(other.settings_ ? std::make_unique<Settings>(*other.settings_) : nullptr) {}

SavedState& SavedState::operator=(const SavedState& other) {
  if (this != &other) {
    fd_ = other.fd_;
    settings_ = other.settings_ ? std::make_unique<Settings>(*other.settings_) : nullptr;
  }
  return *this;
}

SavedState::~SavedState() = default;

bool isTerminal(int fd) {
  return ::isatty(fd) == 1;
}

int columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

Result<SavedState> saveState(int fd) {
  SavedState state;
  state.fd_ = fd;
  state.settings_ = std::make_unique<SavedState::Settings>();
  if (::tcgetattr(fd, &state.settings_->attributes) != 0)
    return fail(fs::osError("read terminal state", "", errno));
  return state;
}

Status restoreState(const SavedState& state) {
  if (!state.settings_) return fail("restore terminal state: no state was saved");
  if (::tcsetattr(state.fd_, TCSANOW, &state.settings_->attributes) != 0)
    return fail(fs::osError("restore terminal state", "", errno));
  return {};
}

Result<std::string> readLine(int fd) {
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fs::osError("read", "", errno));
    }
    if (n == 0) {
      // An empty line ended by a line feed succeeds with ""; only an end of input with nothing
      // read is an error.
      if (line.empty()) return fail(ErrEndOfInput);
      break;
    }
    if (c == '\n') break;
    line += c;
  }
  while (!line.empty() && line.back() == '\r')
    line.pop_back();
  return line;
}

Result<std::string> readHiddenLine(int fd) {
  VORLIS_ASSIGN(SavedState saved, saveState(fd));
  termios hidden = saved.settings_->attributes;
  hidden.c_lflag &= static_cast<tcflag_t>(~ECHO);
  // Set explicitly in case the terminal was in a raw mode; ICRNL turns the carriage return of the
  // Enter key into the line feed that `readLine` waits for.
  hidden.c_lflag |= ICANON | ISIG;
  hidden.c_iflag |= ICRNL;
  if (::tcsetattr(fd, TCSANOW, &hidden) != 0) return fail(fs::osError("switch terminal echo off", "", errno));
  auto line = readLine(fd);
  auto restored = restoreState(saved);
  // When both steps failed, the read error is the one reported.
  if (!line) return line;
  if (!restored) return fail(restored.error());
  return line;
}

}  // namespace vorlis::terminal
