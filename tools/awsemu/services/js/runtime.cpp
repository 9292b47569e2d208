/*
 * Checks and runs function code in a separate runner process and turns whatever happens there into
 * a result or a categorised error. Both public entry points go through runIsolated, which encodes
 * the request, starts the exchange and judges how the process ended before it trusts the answer.
 * isFunctionFailure then separates failures charged to the function from those of the emulator,
 * such as a runner that cannot start.
 */
#include "awsemu/services/js/runtime.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "awsemu/function_runner/protocol.hpp"
#include "awsemu/services/js/runner_process.hpp"

namespace awsemu::js {

// These are categories: the errors returned wrap one of them with details, and isFunctionFailure
// recognises them by it. A new category must be added to its list as well.
const vorlis::Error ErrFunctionCodeTooLarge("function code exceeds the size limit");
const vorlis::Error ErrFunctionCompile("function code does not compile");
const vorlis::Error ErrFunctionThrew("function threw an exception");
const vorlis::Error ErrFunctionMemoryLimit("function exceeded the memory limit");
const vorlis::Error ErrFunctionTimeLimit("function exceeded the execution time limit");
const vorlis::Error ErrFunctionResult("function returned an invalid result");

namespace {

using nlohmann::json;

constexpr std::size_t kMaxOutput = 4 * 1024 * 1024;

// An unknown or empty kind falls through to ErrFunctionThrew.
vorlis::Error errorOfKind(std::string_view kind, const std::string& message) {
  const vorlis::Error& category = kind == runner::kKindCompile  ? ErrFunctionCompile
                                  : kind == runner::kKindMemory ? ErrFunctionMemoryLimit
                                  : kind == runner::kKindResult ? ErrFunctionResult
                                                                : ErrFunctionThrew;
  return vorlis::errorf("{}: {}", category, message);
}

// One run in a fresh runner process, and its JSON answer within the time budget.
vorlis::Result<json> runIsolated(std::string_view code, std::string_view event, const Limits& limits,
                                 bool execute, const std::filesystem::path& runnerPath) {
  if (code.size() > limits.codeBytes)
    return vorlis::fail(
        vorlis::errorf("{}: {} bytes, at most {}", ErrFunctionCodeTooLarge, code.size(), limits.codeBytes));
  std::filesystem::path path = runnerPath;
  if (path.empty()) {
    VORLIS_ASSIGN(path, defaultFunctionRunner());
  }
  runner::Request request;
  request.execute = execute;
  request.heapBytes = limits.heapBytes;
  // Division rounds down and one is added, so the CPU limit exceeds the time budget: 1000 ms and
  // 1500 ms both give 2 seconds.
  request.cpuSeconds = static_cast<unsigned>(limits.budget.count() / 1000 + 1);
  request.code = std::string(code);
  request.event = std::string(event);
  VORLIS_ASSIGN(RunnerExchange exchange,
                exchangeWithRunner(path, runner::encode(request), limits.budget, kMaxOutput));
  const int status = exchange.waitStatus;
  // Tested before the output is parsed, because a killed runner may leave a partial answer.
  // SIGXCPU, the signal for spent CPU time, counts as the same time limit.
  if (exchange.timedOut || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU))
    return vorlis::fail(
        vorlis::errorf("{}: stopped after {} ms", ErrFunctionTimeLimit, limits.budget.count()));
  if (exchange.tooLarge)
    return vorlis::fail(vorlis::errorf("{}: the result is too large", ErrFunctionResult));
  // With exceptions off, malformed or empty output yields a discarded value instead of throwing.
  json answer = json::parse(exchange.output, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) {
    // The wait status matters only without a usable answer; a complete JSON object is accepted
    // however the process ended.
    if (WIFSIGNALED(status))
      return vorlis::fail(
          vorlis::errorf("{}: engine ended by signal {}", ErrFunctionThrew, WTERMSIG(status)));
    return vorlis::fail(vorlis::errorf("{}: no answer from the engine (exit status {})", ErrFunctionThrew,
                                       WIFEXITED(status) ? WEXITSTATUS(status) : -1));
  }
  if (!answer.value("ok", false))
    return vorlis::fail(errorOfKind(answer.value("kind", ""), answer.value("error", "")));
  return answer;
}

}  // namespace

bool isFunctionFailure(const vorlis::Error& error) {
  for (const vorlis::Error* category : {&ErrFunctionCodeTooLarge, &ErrFunctionCompile, &ErrFunctionThrew,
                                        &ErrFunctionMemoryLimit, &ErrFunctionTimeLimit, &ErrFunctionResult}) {
    if (vorlis::is(error, *category)) return true;
  }
  return false;
}

vorlis::Status checkFunctionCode(std::string_view code, const Limits& limits,
                                 const std::filesystem::path& runner) {
  // With execute false and an empty event, only success or the error counts; the answer is
  // dropped.
  VORLIS_TRY(runIsolated(code, "", limits, false, runner));
  return {};
}

vorlis::Result<RunResult> runViewerRequest(std::string_view code, const ViewerEvent& event,
                                           const Limits& limits, const std::filesystem::path& runner) {
  VORLIS_ASSIGN(json answer, runIsolated(code, eventJson(event), limits, true, runner));
  auto outcome = outcomeFromJson(answer.value("result", ""), event.request);
  // A result that cannot be converted is charged to the function, so isFunctionFailure holds for
  // it.
  if (!outcome) return vorlis::fail(vorlis::errorf("{}: {}", ErrFunctionResult, outcome.error()));
  RunResult run{std::move(*outcome), {}};
  // The logs arrive as a string that itself holds JSON, hence the second parse. Logs that do not
  // parse to an array are dropped, as are entries that are not strings, without failing the run.
  json logs = json::parse(answer.value("logs", "[]"), nullptr, false);
  if (logs.is_array()) {
    for (const auto& line : logs)
      if (line.is_string()) run.logs.push_back(line.get<std::string>());
  }
  return run;
}

}  // namespace awsemu::js
