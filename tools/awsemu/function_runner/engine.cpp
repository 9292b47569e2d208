/*
 * Runs one request on a new duktape heap and writes its one answer to a file descriptor. The
 * heap's allocator callbacks charge block sizes to a shared HeapBudget, whose flags later decide
 * how a failure is reported. The steps run in a fixed order: native hash, prelude, the function's
 * code, the handler lookup and, unless the request is only a check, the handler call and the log
 * collection. Each step runs protected, so a JavaScript error becomes an answer of a given kind;
 * an error outside that protection ends the process through the fatal handler.
 */
#include "awsemu/function_runner/engine.hpp"

#include <duktape.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "awsemu/function_runner/prelude.hpp"
#include "core/crypto.hpp"

namespace awsemu::js::runner {
namespace {

using nlohmann::json;

constexpr std::size_t kHeader = 16;  // keeps the blocks handed to duktape 16-byte aligned

// The heap accounting of one run: every block carries its size in front of it.
struct HeapBudget {
  // Sum of the sizes duktape asked for, without the kHeader bytes in front of each block.
  std::size_t used = 0;
  std::size_t limit = 0;
  // Set when a request is refused for passing the limit; failWith and fatalHandler then report
  // memory instead of the kind they would otherwise give.
  bool exhausted = false;
  bool badResult = false;
  int answerFd = -1;
};

void* budgetAlloc(void* udata, duk_size_t size) {
  auto* budget = static_cast<HeapBudget*>(udata);
  if (size == 0) return nullptr;
  // With a limit of 1000 and 900 used, a request for 200 gives 1100 and is refused. Duktape takes
  // the null as an allocation failure.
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

// Follows realloc's contract: a null pointer allocates, size zero frees, and on failure the old
// block and its accounting stay as they were.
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
  // Only growth is checked, by the difference, so shrinking passes even at the limit. Growing 100
  // to 160 with 500 used needs 560 within the limit.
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
  // A pipe may take only part of the text, so the loop drops what was written and goes on; an
  // interrupted write is retried.
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void writeJson(int fd, const json& answer) {
  // The replace handler substitutes bytes that are not valid UTF-8, where the default would throw;
  // duktape strings can hold such bytes.
  writeAll(fd, answer.dump(-1, ' ', false, json::error_handler_t::replace));
}

void report(int fd, std::string_view kind, std::string_view message) {
  writeJson(fd, {{"ok", false}, {"kind", kind}, {"error", message}});
}

// duktape calls this when it cannot go on (an error outside any protected call); it must not return.
void fatalHandler(void* udata, const char* message) {
  auto* budget = static_cast<HeapBudget*>(udata);
  // The answer is built with the ordinary C++ allocator, not the budgeted one, so it can still be
  // formed when the heap limit is reached.
  report(budget->answerFd, budget->exhausted ? kKindMemory : kKindThrew,
         message ? message : "fatal engine error");
  ::_exit(3);
}

// __hash(algorithm, key or null, data, encoding): the digest behind require('crypto').
duk_ret_t nativeHash(duk_context* ctx) {
  std::string algo = duk_require_string(ctx, 0);
  // Null or undefined selects a plain digest; an empty string still counts as a key and selects
  // HMAC.
  bool keyed = !duk_is_null_or_undefined(ctx, 1);
  duk_size_t dataLen = 0;
  const char* data = duk_require_lstring(ctx, 2, &dataLen);
  std::string encoding = duk_is_string(ctx, 3) ? duk_get_string(ctx, 3) : "";
  // Names other than md5 and sha1 end up as SHA-256; the prelude's digester rejects unsupported
  // names before calling here.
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

struct CallInput {
  std::string_view event;
  HeapBudget* budget;
};

// Calls handler(JSON.parse(event)) and leaves JSON.stringify(result) on the stack.
duk_ret_t callHandler(duk_context* ctx, void* udata) {
  auto* input = static_cast<CallInput*>(udata);
  duk_get_global_string(ctx, "handler");
  duk_push_lstring(ctx, input->event.data(), input->event.size());
  // Decoding replaces the text in place, so the stack holds handler and event, which duk_call
  // swaps for the result.
  duk_json_decode(ctx, -1);
  duk_call(ctx, 1);
  // Arrays pass as objects; null, undefined, strings and numbers do not. Functions are objects to
  // duktape and need their own test.
  if (!duk_is_object(ctx, -1) || duk_is_function(ctx, -1)) {
    // Lets runOnHeap tell this TypeError from one thrown by the handler itself.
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

// The run on a created heap; the caller destroys the heap.
int runOnHeap(duk_context* ctx, HeapBudget& budget, const Request& request) {
  const int fd = budget.answerFd;
  auto failWith = [&](std::string_view kind) {
    std::string message = duk_safe_to_string(ctx, -1);
    report(fd, budget.exhausted ? kKindMemory : kind, message);
    return 1;
  };
  // Must precede the prelude, which captures __hash and deletes the global. The fixed count of 4
  // fills omitted arguments with undefined.
  duk_push_c_function(ctx, nativeHash, 4);
  duk_put_global_string(ctx, "__hash");
  std::string_view prelude = preludeSource();
  if (duk_peval_lstring(ctx, prelude.data(), prelude.size()) != 0) return failWith(kKindThrew);
  duk_pop(ctx);
  duk_push_string(ctx, "function.js");
  // Compiled as global code, so a top-level function handler becomes a global property that the
  // lookup below finds. The file name is taken from the stack.
  if (duk_pcompile_lstring_filename(ctx, 0, request.code.data(), request.code.size()) != 0)
    return failWith(kKindCompile);
  if (duk_pcall(ctx, 0) != 0) return failWith(kKindThrew);
  duk_pop(ctx);
  duk_get_global_string(ctx, "handler");
  bool hasHandler = duk_is_function(ctx, -1);
  duk_pop(ctx);
  if (!hasHandler) {
    report(fd, kKindCompile, "the code defines no function named handler");
    return 1;
  }
  // A check has already run the top-level code by now; only the handler call is left out.
  if (!request.execute) {
    writeJson(fd, {{"ok", true}});
    return 0;
  }
  CallInput input{request.event, &budget};
  if (duk_safe_call(ctx, callHandler, &input, 0, 1) != 0)
    return failWith(budget.badResult ? kKindResult : kKindThrew);
  std::string result = duk_is_string(ctx, -1) ? duk_get_string(ctx, -1) : "";
  duk_pop(ctx);
  if (duk_safe_call(ctx, encodeLogs, nullptr, 0, 1) != 0) return failWith(kKindThrew);
  // Function code can overwrite __logs; if it no longer encodes to a string, an empty list is
  // reported.
  std::string logs = duk_is_string(ctx, -1) ? duk_get_string(ctx, -1) : "[]";
  duk_pop(ctx);
  writeJson(fd, {{"ok", true}, {"result", result}, {"logs", logs}});
  return 0;
}

}  // namespace

// The budget must outlive the heap, because destroying the heap still calls budgetFree. Status 1
// means a reported failure, 2 that no heap could be created.
int runRequest(const Request& request, int answerFd) {
  HeapBudget budget;
  budget.limit = request.heapBytes;
  budget.answerFd = answerFd;
  duk_context* ctx = duk_create_heap(budgetAlloc, budgetRealloc, budgetFree, &budget, fatalHandler);
  if (ctx == nullptr) {
    report(answerFd, kKindMemory, "cannot create the engine heap within the memory limit");
    return 2;
  }
  int status = runOnHeap(ctx, budget, request);
  duk_destroy_heap(ctx);
  return status;
}

}  // namespace awsemu::js::runner
