// awsemu-function-runner: runs one CloudFront Function for the emulator's edge. The emulator starts
// it afresh for every run (with exec, so nothing of the emulator's threads or heap comes along),
// writes the request on standard input, reads the answer from standard output (protocol.hpp) and
// kills it when the run's time is up. The runner limits its own CPU time as well, in case the
// emulator is gone.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "awsemu/function_runner/engine.hpp"

namespace {

constexpr std::size_t kMaxRequest = 16 * 1024 * 1024;

bool readAll(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxRequest) return false;
  }
}

}  // namespace

int main(int argc, char**) {
  namespace runner = awsemu::js::runner;
  if (argc > 1) {
    std::fputs(
        "usage: awsemu-function-runner < request\n"
        "Runs one CloudFront Function for the awsemu emulator, which starts it; not meant to be "
        "run by hand.\n",
        stderr);
    return 2;
  }
  std::string input;
  auto request = readAll(STDIN_FILENO, input) ? runner::decode(input) : std::nullopt;
  if (!request) {
    std::fputs("awsemu-function-runner: no valid request on standard input\n", stderr);
    return 2;
  }
  rlimit cpu{request->cpuSeconds, request->cpuSeconds + 1};
  ::setrlimit(RLIMIT_CPU, &cpu);
  return runner::runRequest(*request, STDOUT_FILENO);
}
