/*
 * Runs the function runner as a child process and exchanges one request and answer with it over a
 * single socket pair. exchangeWithRunner owns the sequence: it fixes the deadline, spawns the
 * child on one end, drops its own copy of that end, then sends and reads in one poll loop until
 * end of output, the deadline or the size limit. Once the child exists, every way out reaps it,
 * after a kill if the exchange was cut short. The path to run may come from defaultFunctionRunner,
 * which searches near the running executable.
 */
#include "awsemu/services/js/runner_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "awsemu/function_runner/protocol.hpp"

extern char** environ;

namespace awsemu::js {
namespace {

// Owns one descriptor and closes it at most once: -1 marks it closed, so an early close() makes
// the destructor harmless. Copying is deleted because two owners would close the same number
// twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Starts `runner` with `io` as its standard input and output, every other descriptor closed, and
// the default signal dispositions and an empty signal mask whatever the emulator's threads use.
// Returns the process id, or the error number of the failure.
vorlis::Result<pid_t> spawnRunner(const std::string& runner, int io) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0)
    return vorlis::fail("prepare the function runner: {}", std::strerror(rc));
  if (int rc = ::posix_spawnattr_init(&attributes); rc != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return vorlis::fail("prepare the function runner: {}", std::strerror(rc));
  }
  // posix_spawn calls return the error number rather than setting errno, so rc carries the first
  // failure past the remaining steps to the shared cleanup.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  int rc = ::posix_spawn_file_actions_adddup2(&actions, io, STDIN_FILENO);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, io, STDOUT_FILENO);
  // Must follow both dup2 actions, which run in the order added; earlier, it would close io before
  // it was duplicated. Standard error stays shared with the emulator.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attributes, &none);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attributes, &all);
  // Without these flags the mask and the default signal set stored above are ignored.
  if (rc == 0) rc = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (rc == 0) {
    std::string argv0 = runner;
    char* argv[] = {argv0.data(), nullptr};
    rc = ::posix_spawn(&pid, runner.c_str(), &actions, &attributes, argv, environ);
  }
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return vorlis::fail("start the function runner {}: {}", runner, std::strerror(rc));
  return pid;
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Tries two places at each of three levels. For /b/tests/t these are /b/tests, /b and then /, each
// directly and under tools/awsemu; the parent of the root is the root itself, which ends the walk
// early.
vorlis::Result<std::filesystem::path> locate() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return vorlis::fail("find the running executable (/proc/self/exe): {}", ec.message());
  const std::filesystem::path name(runner::kExecutableName);
  std::filesystem::path dir = exe.parent_path();
  for (int level = 0; level < 3; ++level) {
    for (const std::filesystem::path& candidate : {dir / name, dir / "tools" / "awsemu" / name}) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return vorlis::fail(
      "no function runner {} beside {} or in tools/awsemu/ of a directory above it; build the {} target "
      "or name the runner (awsemu --function-runner, awsemu::Options::functionRunner)",
      runner::kExecutableName, exe.string(), runner::kExecutableName);
}

}  // namespace

vorlis::Result<std::filesystem::path> defaultFunctionRunner() {
  // Initialised once even with concurrent callers; a failed search is remembered too, so a runner
  // built later is not noticed by this process.
  static const vorlis::Result<std::filesystem::path> found = locate();
  return found;
}

vorlis::Result<RunnerExchange> exchangeWithRunner(const std::filesystem::path& runner,
                                                  std::string_view request, std::chrono::milliseconds budget,
                                                  std::size_t maxOutput) {
  // Taken before the spawn, so starting the process counts against the budget.
  const auto deadline = std::chrono::steady_clock::now() + budget;
  int pair[2];
  // Close-on-exec keeps these ends out of processes started by other threads, where a stray copy
  // would hold back end of file. The dup2 copies in the runner do not inherit the flag.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return vorlis::fail("connect to the function runner: {}", std::strerror(errno));
  Descriptor ours(pair[0]);
  Descriptor theirs(pair[1]);
  VORLIS_ASSIGN(pid_t pid, spawnRunner(runner.string(), theirs.get()));
  // While this process held a copy of the runner's end, reading would never reach end of file.
  theirs.close();
  ::fcntl(ours.get(), F_SETFL, ::fcntl(ours.get(), F_GETFL) | O_NONBLOCK);

  RunnerExchange exchange;
  std::size_t sent = 0;
  bool writing = true;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Also keeps a negative timeout from poll, which would wait forever. Less than one millisecond
    // left truncates to 0 and counts as timed out.
    if (left.count() <= 0) {
      exchange.timedOut = true;
      break;
    }
    // POLLOUT is requested only while data remains: a socket with room is always writable, so poll
    // would return at once and the loop would spin.
    pollfd p{ours.get(), static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      // Saved first, since kill and waitpid may overwrite errno.
      int err = errno;
      ::kill(pid, SIGKILL);
      reap(pid);
      return vorlis::fail("wait for the function runner: {}", std::strerror(err));
    }
    if (ready == 0) {
      exchange.timedOut = true;
      break;
    }
    if (writing && (p.revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      ssize_t n = ::send(ours.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      // A runner that stopped reading has its say on the output.
      if (n < 0 && errno != EAGAIN && errno != EINTR) writing = false;
      // Shutting down only the write side gives the runner end of file on its input while its
      // answer can still arrive.
      if (sent == request.size()) {
        ::shutdown(ours.get(), SHUT_WR);
        writing = false;
      }
    }
    if ((p.revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      char buf[8192];
      ssize_t n = ::read(ours.get(), buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Zero is the end of output; another read error also ends the exchange, keeping what has
      // arrived.
      if (n <= 0) break;
      exchange.output.append(buf, static_cast<std::size_t>(n));
      // Checked after appending, so exactly maxOutput bytes pass and the string may exceed the
      // limit by at most one buffer.
      if (exchange.output.size() > maxOutput) {
        exchange.tooLarge = true;
        break;
      }
    }
  }
  // After the end of its output the runner has exited (its output closes with the process).
  if (exchange.timedOut || exchange.tooLarge) ::kill(pid, SIGKILL);
  exchange.waitStatus = reap(pid);
  return exchange;
}

}  // namespace awsemu::js
