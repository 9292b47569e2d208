#pragma once
// One exchange with the function runner executable (awsemu-function-runner, see
// function_runner/protocol.hpp): the runner is started with posix_spawn, so that the emulator's
// threads never run code in a forked copy of the emulator, gets the request on its standard input
// and is killed if it has not answered and exited by the deadline.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace awsemu::js {

struct RunnerExchange {
  std::string output;     // what the runner wrote on its standard output
  bool timedOut = false;  // killed at the deadline
  bool tooLarge = false;  // killed for writing more than the output limit
  int waitStatus = 0;     // as waitpid reports it
};

// Starts `runner`, writes `request`, and collects the output within `budget`. Fails only when the
// runner cannot be started or talked to; a runner that misbehaves is described by the exchange.
vorlis::Result<RunnerExchange> exchangeWithRunner(const std::filesystem::path& runner,
                                                  std::string_view request, std::chrono::milliseconds budget,
                                                  std::size_t maxOutput);

// The runner found by the default rule: in the directory of the running executable
// (/proc/self/exe), or in tools/awsemu/ of that directory or of one of its two parents, the layout of
// a build tree where the awsemu binary sits in tools/awsemu/ and the test binaries in tests/. Looked
// up once per process.
vorlis::Result<std::filesystem::path> defaultFunctionRunner();

}  // namespace awsemu::js
