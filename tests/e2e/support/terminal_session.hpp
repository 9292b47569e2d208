#pragma once
// A program run on a pseudo-terminal, as a person at a terminal runs it: the child is the session
// leader with the terminal as its controlling terminal, so that typing Ctrl-C sends it SIGINT. The
// test reads what the terminal shows (the program's output and the echo of what was typed) and types.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorlis::e2e {

class TerminalSession {
 public:
  // Starts `program` with `args` and exactly the variables of `env`, on a new pseudo-terminal.
  TerminalSession(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env, const std::filesystem::path& workingDir);
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;
  // Kills and reaps a child that is still running.
  ~TerminalSession();

  // Reads what the terminal shows until `text` appears after everything awaited before; false when
  // the program ends or `limit` passes first (a guard against a hung program, not a measurement).
  bool waitFor(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(30));
  // Types `text` (a line feed ends a line; "\x03" is Ctrl-C).
  void type(std::string_view text);
  // Waits for the program to end, collecting the rest of its output; its exit status, or 128 + the
  // signal that ended it.
  int wait();

  // Everything the terminal showed so far.
  const std::string& transcript() const { return transcript_; }
  // Whether the terminal echoes typed input right now.
  bool echoes() const;
  // Waits until the terminal's echo is `on` (a program switches it off just after its prompt);
  // false when `limit` passes first.
  bool waitForEcho(bool on, std::chrono::seconds limit = std::chrono::seconds(30));

 private:
  void drain(int timeoutMs);
  void reaped(int rawStatus);

  pid_t pid_ = -1;
  int status_ = -1;
  int master_ = -1;
  int slave_ = -1;  // kept open so that the terminal's settings stay readable after the child ends
  std::string transcript_;
  std::size_t seen_ = 0;
};

}  // namespace vorlis::e2e
