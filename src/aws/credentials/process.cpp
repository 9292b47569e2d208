#include "aws/credentials/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "core/quote.hpp"
#include "core/time_text.hpp"

extern char** environ;

namespace vorlis::aws {
namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// How long a command that is being stopped has to end on SIGTERM before its group gets SIGKILL.
constexpr std::chrono::milliseconds kStopGrace{500};
constexpr std::chrono::milliseconds kStopPoll{5};

Result<int> waitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail("wait for the command: errno {}", errno);
  }
  return status;
}

// Whether the shell has ended, leaving it unreaped: while it is a zombie its process id, which is
// also its group's id, cannot be given to another process, so signalling the group stays safe.
bool endedUnreaped(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    if (errno != EINTR) return true;  // nothing left to wait for
  }
  return info.si_pid == pid;
}

// Ends the command's whole process group (the shell and whatever it started): SIGTERM, a short
// grace for the shell to end, then SIGKILL for everything still there. The shell is reaped by the
// caller afterwards.
void stopGroup(pid_t pid) {
  ::kill(-pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  while (!endedUnreaped(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(kStopPoll);
  ::kill(-pid, SIGKILL);
}

const std::string* stringMember(const json::Value& doc, std::string_view key) {
  const json::Value* v = doc.find(key);
  return v != nullptr && v->isString() ? &v->asString() : nullptr;
}

}  // namespace

Result<Credentials> parseCredentialProcessOutput(std::string_view output, std::string_view profile) {
  // The parser's own message may quote the document; only its kind is reported.
  auto doc = json::parse(output, json::ParseOptions{kMaxCredentialProcessOutput, 64});
  if (!doc || !doc->isObject())
    return fail("credential_process of profile {}: the output is not a JSON object", quote(profile));
  const json::Value* version = doc->find("Version");
  if (version == nullptr || !version->isNumber() || version->numberText() != "1")
    return fail("credential_process of profile {}: unsupported output Version (want 1)", quote(profile));
  Credentials creds;
  const std::string* id = stringMember(*doc, "AccessKeyId");
  const std::string* secret = stringMember(*doc, "SecretAccessKey");
  if (id == nullptr || id->empty() || secret == nullptr || secret->empty())
    return fail("credential_process of profile {}: the output lacks AccessKeyId or SecretAccessKey",
                quote(profile));
  creds.accessKeyId = *id;
  creds.secretAccessKey = *secret;
  if (const std::string* token = stringMember(*doc, "SessionToken")) creds.sessionToken = *token;
  if (const std::string* expiration = stringMember(*doc, "Expiration")) {
    auto when = parseIso8601(*expiration);
    if (!when)
      return fail("credential_process of profile {}: Expiration is not an RFC 3339 time", quote(profile));
    creds.expiration = *when;
  }
  return creds;
}

Result<Credentials> runCredentialProcess(const Context& ctx, std::string_view command,
                                         std::string_view profile) {
  VORLIS_TRY(ctx.check());
  std::array<int, 2> pipeFds{};
  if (::pipe2(pipeFds.data(), O_CLOEXEC) != 0)
    return fail("credential_process of profile {}: create a pipe: errno {}", quote(profile), errno);
  Fd readEnd(pipeFds[0]);
  Fd writeEnd(pipeFds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string cmd(command);
  std::string shell = "/bin/sh";
  std::string dashC = "-c";
  std::array<char*, 4> argv{shell.data(), dashC.data(), cmd.data(), nullptr};
  // A process group of its own, so that stopping the command reaches what the shell started too
  // (a child left running would hold our standard error open long after we are gone).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, shell.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return fail("credential_process of profile {}: start the command: errno {}", quote(profile), rc);
  writeEnd.reset();

  std::string output;
  bool tooLarge = false;
  bool cancelled = false;
  std::array<char, 4096> buffer{};
  while (true) {
    if (ctx.done()) {
      cancelled = true;
      break;
    }
    pollfd pfd{readEnd.get(), POLLIN, 0};
    int ready = ::poll(&pfd, 1, 50);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    ssize_t n = ::read(readEnd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer.data(), static_cast<std::size_t>(n));
    if (output.size() > kMaxCredentialProcessOutput) {
      tooLarge = true;
      break;
    }
  }
  readEnd.reset();  // a command still writing gets EPIPE rather than blocking
  if (cancelled || tooLarge) stopGroup(pid);
  VORLIS_ASSIGN(int status, waitChild(pid));
  if (cancelled) {
    VORLIS_TRY(ctx.check());
  }
  if (tooLarge)
    return fail("credential_process of profile {}: the output exceeds {} bytes", quote(profile),
                kMaxCredentialProcessOutput);
  if (!WIFEXITED(status))
    return fail("credential_process of profile {}: the command was killed", quote(profile));
  if (WEXITSTATUS(status) != 0)
    return fail("credential_process of profile {}: the command exited with status {}", quote(profile),
                WEXITSTATUS(status));
  return parseCredentialProcessOutput(output, profile);
}

}  // namespace vorlis::aws
