#pragma once
// A program run as a child process with an explicit environment and working directory, its
// standard output and error captured in files (so that a chatty child never blocks on a pipe).

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vorlis::e2e {

struct ProcessOutcome {
  int status = -1;  // the exit status, or 128 + the signal that ended the child
  std::string out;
  std::string err;
};

// The argument and environment vectors of an exec, built up front: a forked child may call only
// async-signal-safe functions before it execs, so nothing is allocated there. Not movable: the
// pointers point into its own strings.
class ExecVectors {
 public:
  ExecVectors(const std::filesystem::path& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env);
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;

  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> argvText_;
  std::vector<std::string> envText_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

class ChildProcess {
 public:
  // Starts `program` with `args` (without argv[0]) and exactly the variables of `env`
  // ("NAME=value"). Standard input is /dev/null. Fails the test on a spawn failure.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env, const std::filesystem::path& workingDir);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills and reaps a child that is still running.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Waits for the child to end.
  ProcessOutcome wait();

 private:
  pid_t pid_ = -1;
  std::filesystem::path outFile_;
  std::filesystem::path errFile_;
};

// Runs the program to its end.
ProcessOutcome runProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, const std::filesystem::path& workingDir);

}  // namespace vorlis::e2e
