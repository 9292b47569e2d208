/*
 * Runs a child process on the slave side of a new pseudo-terminal while the test talks to it
 * through the master. Output enters the transcript only through drain(), which the waiting calls
 * run as they poll; type() writes the other way. seen_ marks how far the transcript has been
 * matched, so prompts have to be awaited in the order they appear. Once the child is reaped, pid_
 * is -1 and status_ holds its result.
 */
#include "support/terminal_session.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/child_process.hpp"

namespace vorlis::e2e {

TerminalSession::TerminalSession(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env,
                                 const std::filesystem::path& workingDir) {
  // O_NOCTTY keeps this terminal from becoming the test process's own; O_CLOEXEC keeps the master
  // out of the program started below.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    ADD_FAILURE() << "open a pseudo-terminal: " << std::strerror(errno);
    return;
  }
  const std::string slaveName = ::ptsname(master_);
  slave_ = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);

  // Everything the child needs is prepared before fork: between fork and exec only
  // async-signal-safe calls are made.
  const ExecVectors exec(program, args, env);
  const std::string dir = workingDir.string();

  pid_ = ::fork();
  if (pid_ == 0) {
    // Blocked and ignored signals survive exec, so an inherited setting could leave the program
    // deaf to Ctrl-C.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    ::setsid();
    // TIOCSCTTY needs a session leader without a controlling terminal, hence setsid() first.
    // Status 126 means this preparation failed, 127 that exec did.
    const int tty = ::open(slaveName.c_str(), O_RDWR);
    if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(126);
    ::dup2(tty, STDIN_FILENO);
    ::dup2(tty, STDOUT_FILENO);
    ::dup2(tty, STDERR_FILENO);
    if (tty > STDERR_FILENO) ::close(tty);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(exec.argv()[0], exec.argv(), exec.envp());
    ::_exit(127);
  }
  if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
}

TerminalSession::~TerminalSession() {
  // After reaping, pid_ is -1, and kill(-1) would signal every process the user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

void TerminalSession::drain(int timeoutMs) {
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return;
  char buffer[4096];
  const ssize_t n = ::read(master_, buffer, sizeof buffer);
  if (n > 0) transcript_.append(buffer, static_cast<std::size_t>(n));
}

bool TerminalSession::waitFor(std::string_view text, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    const std::size_t at = transcript_.find(text, seen_);
    if (at != std::string::npos) {
      seen_ = at + text.size();
      return true;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    int raw = 0;
    if (pid_ > 0 && ::waitpid(pid_, &raw, WNOHANG) == pid_) {
      // The last output may still be waiting in the terminal after the exit, so it is drained
      // before one final search.
      reaped(raw);
      for (int i = 0; i < 10; ++i)
        drain(10);
      const std::size_t late = transcript_.find(text, seen_);
      if (late == std::string::npos) return false;
      seen_ = late + text.size();
      return true;
    }
    drain(100);
  }
}

void TerminalSession::type(std::string_view text) {
  if (::write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    ADD_FAILURE() << "type on the terminal: " << std::strerror(errno);
  }
}

void TerminalSession::reaped(int raw) {
  pid_ = -1;
  // An exit with 1 gives 1; death by SIGINT, signal 2, gives 130.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

int TerminalSession::wait() {
  if (pid_ > 0) {
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    reaped(raw);
  }
  for (int i = 0; i < 10; ++i)
    drain(10);
  return status_;
}

bool TerminalSession::waitForEcho(bool on, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (echoes() != on) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Doubles as the pause between two looks at the settings.
    drain(10);
  }
  return true;
}

bool TerminalSession::echoes() const {
  termios settings{};
  if (::tcgetattr(slave_, &settings) != 0) return false;
  return (settings.c_lflag & ECHO) != 0;
}

}  // namespace vorlis::e2e
