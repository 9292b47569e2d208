#pragma once
// Runs a CloudFront Function's `handler(event)` on duktape, as the edge does for every viewer
// request. Each run happens in a fresh process of the function runner executable
// (awsemu-function-runner, function_runner/), started with exec: its heap is capped by an allocator
// limit, and the run by a wall-clock budget after which the runner is killed, so a function that
// loops forever or allocates without end fails the request instead of the emulator.
//
// The engine speaks ECMAScript 5.1 with duktape's additions (String.prototype.startsWith, endsWith,
// includes, repeat; Object.assign; const). The runtime adds the library parts of CloudFront's
// JavaScript runtime that code may call: Array.prototype.includes/find/findIndex, Array.from/of,
// String.prototype.padStart/padEnd/trimStart/trimEnd, Object.entries/values, console.log, and
// require('querystring') and require('crypto') (createHash and createHmac with md5, sha1 and
// sha256). ES2015 syntax (let, arrow functions, template literals, classes, destructuring) is not
// available: code meant to run here must stay with ES5.1 syntax.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "awsemu/services/js/viewer_event.hpp"
#include "core/error.hpp"

namespace awsemu::js {

struct Limits {
  std::size_t codeBytes = 10 * 1024;        // CloudFront's size limit for a function's code
  std::size_t heapBytes = 2 * 1024 * 1024;  // the engine's whole heap, builtins included
  std::chrono::milliseconds budget{1000};   // wall-clock time for one run
};

// The error categories of a failed run; callers answer a viewer with 503 for any of them, as
// CloudFront does when a function fails.
extern const vorlis::Error ErrFunctionCodeTooLarge;
extern const vorlis::Error ErrFunctionCompile;
extern const vorlis::Error ErrFunctionThrew;
extern const vorlis::Error ErrFunctionMemoryLimit;
extern const vorlis::Error ErrFunctionTimeLimit;
extern const vorlis::Error ErrFunctionResult;

// Whether `error` is one of the categories above (the function failed), rather than a failure to
// run it at all (no runner executable, no process).
bool isFunctionFailure(const vorlis::Error& error);

struct RunResult {
  FunctionOutcome outcome;
  std::vector<std::string> logs;  // console.log lines, in order
};

// `runner` is the runner executable; empty: the one found by defaultFunctionRunner()
// (services/js/runner_process.hpp), beside the running executable or in the build tree's
// tools/awsemu/.

// Checks that `code` compiles and defines a function named `handler`, without running it.
vorlis::Status checkFunctionCode(std::string_view code, const Limits& limits = {},
                                 const std::filesystem::path& runner = {});

// Runs `handler(event)` and reads back what it returned.
vorlis::Result<RunResult> runViewerRequest(std::string_view code, const ViewerEvent& event,
                                           const Limits& limits = {},
                                           const std::filesystem::path& runner = {});

}  // namespace awsemu::js
