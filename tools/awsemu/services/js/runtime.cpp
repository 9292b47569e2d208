#include "awsemu/services/js/runtime.hpp"

#include <duktape.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "awsemu/services/js/prelude.hpp"
#include "core/crypto.hpp"

namespace awsemu::js {

const vorlis::Error ErrFunctionCodeTooLarge("function code exceeds the size limit");
const vorlis::Error ErrFunctionCompile("function code does not compile");
const vorlis::Error ErrFunctionThrew("function threw an exception");
const vorlis::Error ErrFunctionMemoryLimit("function exceeded the memory limit");
const vorlis::Error ErrFunctionTimeLimit("function exceeded the execution time limit");
const vorlis::Error ErrFunctionResult("function returned an invalid result");

namespace {

using nlohmann::json;

constexpr std::size_t kMaxOutput = 4 * 1024 * 1024;
constexpr std::size_t kHeader = 16;  // keeps the blocks handed to duktape 16-byte aligned

// The heap accounting of one child: every block carries its size in front of it.
struct HeapBudget {
  std::size_t used = 0;
  std::size_t limit = 0;
  bool exhausted = false;
  bool badResult = false;
  int outputFd = -1;
};

void* budgetAlloc(void* udata, duk_size_t size) {
  auto* budget = static_cast<HeapBudget*>(udata);
  if (size == 0) return nullptr;
  if (budget->used + size > budget->limit) {
    budget->exhausted = true;
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  budget->used += size;
  return block + kHeader;
}

void budgetFree(void* udata, void* ptr) {
  if (ptr == nullptr) return;
  auto* budget = static_cast<HeapBudget*>(udata);
  auto* block = static_cast<unsigned char*>(ptr) - kHeader;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  budget->used -= size;
  std::free(block);
}

void* budgetRealloc(void* udata, void* ptr, duk_size_t size) {
  if (ptr == nullptr) return budgetAlloc(udata, size);
  if (size == 0) {
    budgetFree(udata, ptr);
    return nullptr;
  }
  auto* budget = static_cast<HeapBudget*>(udata);
  auto* block = static_cast<unsigned char*>(ptr) - kHeader;
  std::size_t old = 0;
  std::memcpy(&old, block, sizeof old);
  if (size > old && budget->used + (size - old) > budget->limit) {
    budget->exhausted = true;
    return nullptr;
  }
  auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, &size, sizeof size);
  budget->used = budget->used - old + size;
  return grown + kHeader;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void report(int fd, std::string_view kind, std::string_view message) {
  writeAll(fd, json{{"ok", false}, {"kind", kind}, {"error", message}}.dump(-1, ' ', false,
                                                                            json::error_handler_t::replace));
}

void fatalHandler(void* udata, const char* message) {
  auto* budget = static_cast<HeapBudget*>(udata);
  report(budget->outputFd, budget->exhausted ? "memory" : "threw", message ? message : "fatal engine error");
  ::_exit(3);
}

// __hash(algorithm, key or null, data, encoding): the digest behind require('crypto').
duk_ret_t nativeHash(duk_context* ctx) {
  std::string algo = duk_require_string(ctx, 0);
  bool keyed = !duk_is_null_or_undefined(ctx, 1);
  duk_size_t dataLen = 0;
  const char* data = duk_require_lstring(ctx, 2, &dataLen);
  std::string encoding = duk_is_string(ctx, 3) ? duk_get_string(ctx, 3) : "";
  const EVP_MD* md = algo == "md5" ? EVP_md5() : algo == "sha1" ? EVP_sha1() : EVP_sha256();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int outLen = 0;
  if (keyed) {
    duk_size_t keyLen = 0;
    const char* key = duk_require_lstring(ctx, 1, &keyLen);
    if (HMAC(md, key, static_cast<int>(keyLen), reinterpret_cast<const unsigned char*>(data), dataLen, out,
             &outLen) == nullptr)
      return duk_error(ctx, DUK_ERR_ERROR, "hmac failed");
  } else if (EVP_Digest(data, dataLen, out, &outLen, md, nullptr) != 1) {
    return duk_error(ctx, DUK_ERR_ERROR, "digest failed");
  }
  std::string_view bytes(reinterpret_cast<const char*>(out), outLen);
  if (encoding == "hex") {
    std::string hex = vorlis::crypto::hexEncode(bytes);
    duk_push_lstring(ctx, hex.data(), hex.size());
  } else if (encoding == "base64") {
    std::string b64 = vorlis::crypto::base64Encode(bytes);
    duk_push_lstring(ctx, b64.data(), b64.size());
  } else {
    duk_push_lstring(ctx, bytes.data(), bytes.size());
  }
  return 1;
}

struct RunInput {
  std::string_view event;
  HeapBudget* budget;
};

// Calls handler(JSON.parse(event)) and leaves JSON.stringify(result) on the stack.
duk_ret_t callHandler(duk_context* ctx, void* udata) {
  auto* input = static_cast<RunInput*>(udata);
  duk_get_global_string(ctx, "handler");
  duk_push_lstring(ctx, input->event.data(), input->event.size());
  duk_json_decode(ctx, -1);
  duk_call(ctx, 1);
  if (!duk_is_object(ctx, -1) || duk_is_function(ctx, -1)) {
    input->budget->badResult = true;
    return duk_error(ctx, DUK_ERR_TYPE_ERROR, "handler returned no request or response object");
  }
  duk_json_encode(ctx, -1);
  return 1;
}

duk_ret_t encodeLogs(duk_context* ctx, void*) {
  duk_get_global_string(ctx, "__logs");
  duk_json_encode(ctx, -1);
  return 1;
}

// The whole run inside the child: returns the exit status; the answer goes to `fd`.
int childRun(int fd, std::string_view code, std::string_view event, const Limits& limits, bool execute) {
  HeapBudget budget;
  budget.limit = limits.heapBytes;
  budget.outputFd = fd;
  duk_context* ctx = duk_create_heap(budgetAlloc, budgetRealloc, budgetFree, &budget, fatalHandler);
  if (ctx == nullptr) {
    report(fd, "memory", "cannot create the engine heap within the memory limit");
    return 2;
  }
  auto failWith = [&](std::string_view kind) {
    std::string message = duk_safe_to_string(ctx, -1);
    report(fd, budget.exhausted ? "memory" : kind, message);
    return 1;
  };
  duk_push_c_function(ctx, nativeHash, 4);
  duk_put_global_string(ctx, "__hash");
  std::string_view prelude = preludeSource();
  if (duk_peval_lstring(ctx, prelude.data(), prelude.size()) != 0) return failWith("threw");
  duk_pop(ctx);
  duk_push_string(ctx, "function.js");
  if (duk_pcompile_lstring_filename(ctx, 0, code.data(), code.size()) != 0) return failWith("compile");
  if (duk_pcall(ctx, 0) != 0) return failWith("threw");
  duk_pop(ctx);
  duk_get_global_string(ctx, "handler");
  bool hasHandler = duk_is_function(ctx, -1);
  duk_pop(ctx);
  if (!hasHandler) {
    report(fd, "compile", "the code defines no function named handler");
    return 1;
  }
  if (!execute) {
    writeAll(fd, json{{"ok", true}}.dump());
    return 0;
  }
  RunInput input{event, &budget};
  if (duk_safe_call(ctx, callHandler, &input, 0, 1) != 0)
    return failWith(budget.badResult ? "result" : "threw");
  std::string result = duk_is_string(ctx, -1) ? duk_get_string(ctx, -1) : "";
  duk_pop(ctx);
  if (duk_safe_call(ctx, encodeLogs, nullptr, 0, 1) != 0) return failWith("threw");
  std::string logs = duk_is_string(ctx, -1) ? duk_get_string(ctx, -1) : "[]";
  writeAll(fd, json{{"ok", true}, {"result", result}, {"logs", logs}}.dump(-1, ' ', false,
                                                                           json::error_handler_t::replace));
  return 0;
}

vorlis::Error errorOfKind(std::string_view kind, const std::string& message) {
  const vorlis::Error& category = kind == "compile"  ? ErrFunctionCompile
                                  : kind == "memory" ? ErrFunctionMemoryLimit
                                  : kind == "result" ? ErrFunctionResult
                                                     : ErrFunctionThrew;
  return vorlis::errorf("{}: {}", category, message);
}

// Forks a child for one run and collects its JSON answer within the time budget. `silent` tells
// whether a run that ran out of time never wrote a byte.
vorlis::Result<json> runIsolatedOnce(std::string_view code, std::string_view event, const Limits& limits,
                                     bool execute, bool& silent) {
  silent = false;
  if (code.size() > limits.codeBytes)
    return vorlis::fail(
        vorlis::errorf("{}: {} bytes, at most {}", ErrFunctionCodeTooLarge, code.size(), limits.codeBytes));
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return vorlis::fail("create function pipe: {}", std::strerror(errno));
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return vorlis::fail("start function sandbox: {}", std::strerror(err));
  }
  if (pid == 0) {
    ::close(fds[0]);
    auto seconds = static_cast<rlim_t>(limits.budget.count() / 1000 + 1);
    rlimit cpu{seconds, seconds + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
    int status = childRun(fds[1], code, event, limits, execute);
    ::close(fds[1]);
    ::_exit(status);
  }
  ::close(fds[1]);
  std::string output;
  auto deadline = std::chrono::steady_clock::now() + limits.budget;
  bool timedOut = false;
  bool tooLarge = false;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      timedOut = true;
      break;
    }
    char buf[8192];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buf, static_cast<std::size_t>(n));
    if (output.size() > kMaxOutput) {
      tooLarge = true;
      break;
    }
  }
  ::close(fds[0]);
  if (timedOut || tooLarge) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut || (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL))) {
    silent = output.empty();
    return vorlis::fail(
        vorlis::errorf("{}: stopped after {} ms", ErrFunctionTimeLimit, limits.budget.count()));
  }
  if (tooLarge) return vorlis::fail(vorlis::errorf("{}: the result is too large", ErrFunctionResult));
  json answer = json::parse(output, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) {
    if (WIFSIGNALED(status))
      return vorlis::fail(
          vorlis::errorf("{}: engine ended by signal {}", ErrFunctionThrew, WTERMSIG(status)));
    return vorlis::fail(vorlis::errorf("{}: no answer from the engine", ErrFunctionThrew));
  }
  if (!answer.value("ok", false))
    return vorlis::fail(errorOfKind(answer.value("kind", ""), answer.value("error", "")));
  return answer;
}

// The child is forked from a multithreaded process without exec. Under a sanitizer whose allocator
// has no fork protection (GCC 12's), a child forked while another thread holds the allocator's lock
// hangs at its first allocation; such a child never writes anything. A run that timed out silently is
// therefore tried again, a few times: a function that really loops forever fails the same way each
// time and is still reported as over its time limit.
vorlis::Result<json> runIsolated(std::string_view code, std::string_view event, const Limits& limits,
                                 bool execute) {
  constexpr int kAttempts = 4;
  for (int attempt = 1;; ++attempt) {
    bool silent = false;
    auto answer = runIsolatedOnce(code, event, limits, execute, silent);
    if (answer || !silent || attempt == kAttempts) return answer;
  }
}

}  // namespace

vorlis::Status checkFunctionCode(std::string_view code, const Limits& limits) {
  VORLIS_TRY(runIsolated(code, "", limits, false));
  return {};
}

vorlis::Result<RunResult> runViewerRequest(std::string_view code, const ViewerEvent& event,
                                           const Limits& limits) {
  VORLIS_ASSIGN(json answer, runIsolated(code, eventJson(event), limits, true));
  auto outcome = outcomeFromJson(answer.value("result", ""), event.request);
  if (!outcome) return vorlis::fail(vorlis::errorf("{}: {}", ErrFunctionResult, outcome.error()));
  RunResult run{std::move(*outcome), {}};
  json logs = json::parse(answer.value("logs", "[]"), nullptr, false);
  if (logs.is_array()) {
    for (const auto& line : logs)
      if (line.is_string()) run.logs.push_back(line.get<std::string>());
  }
  return run;
}

}  // namespace awsemu::js
