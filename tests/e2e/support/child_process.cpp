/*
 * Starts a program with posix_spawn, lets it write its output to two temporary files, and turns
 * its end into a ProcessOutcome. The constructor creates the files and spawns, wait() reaps the
 * child and reads the files, and the destructor kills a child nobody waited for and removes them.
 * The pid is the shared state: it is positive only while there is a child to reap.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace vorlis::e2e {

namespace {

// mkstemp fills in the X's in place and creates the file, which stays behind after the close. The
// spawn relies on that, as it opens the path without O_CREAT.
std::filesystem::path tempFile(const char* name) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd >= 0) ::close(fd);
  return pattern;
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Pointers are taken only once each string vector is complete, since a later insertion could
// reallocate it and leave them dangling. Both arrays end in the null pointer that exec requires.
ExecVectors::ExecVectors(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env)
    : argvText_{program.string()}, envText_(env) {
  argvText_.insert(argvText_.end(), args.begin(), args.end());
  for (std::string& a : argvText_)
    argv_.push_back(a.data());
  argv_.push_back(nullptr);
  for (std::string& e : envText_)
    envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::filesystem::path& workingDir)
    : outFile_(tempFile("vorlis-e2e-out")), errFile_(tempFile("vorlis-e2e-err")) {
  const ExecVectors exec(program, args, env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile_.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile_.c_str(), O_WRONLY | O_TRUNC, 0);
  // File actions run in order, so the output files are opened before the directory changes, while
  // a relative program path would be resolved after it.
  posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  // The child starts with default signal handling and nothing blocked, whatever this thread has.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without these flags the two signal sets are ignored. An ignored signal stays ignored across
  // exec, so a parent ignoring SIGINT would otherwise make the child immune to it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int rc = ::posix_spawn(&pid_, exec.argv()[0], &actions, &attr, exec.argv(), exec.envp());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number instead of setting errno. The pid is unspecified then, so
  // it is reset for wait() and the destructor.
  if (rc != 0) {
    pid_ = -1;
    ADD_FAILURE() << "spawn " << program << ": " << std::strerror(rc);
  }
}

ChildProcess::~ChildProcess() {
  // Zero or a negative pid would make kill address a group or many processes.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove(outFile_, ignored);
  std::filesystem::remove(errFile_, ignored);
}

ProcessOutcome ChildProcess::wait() {
  ProcessOutcome outcome;
  if (pid_ <= 0) return outcome;
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  // The pid may be reused once reaped, so it is forgotten here; a second wait() returns a default
  // outcome with status -1.
  pid_ = -1;
  // A child ended by SIGINT, signal 2, reports 130, as a shell would.
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  outcome.out = slurp(outFile_);
  outcome.err = slurp(errFile_);
  return outcome;
}

ProcessOutcome runProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, const std::filesystem::path& workingDir) {
  ChildProcess child(program, args, env, workingDir);
  return child.wait();
}

}  // namespace vorlis::e2e
