#pragma once
// Faults injected on chosen operations through the control API: an error answer, throttling, a
// dropped connection, a delay, "commit the change and then fail or lose the answer", or an answer
// whose body arrives cut short in a well-framed message (as from an intermediary that re-framed
// what it got: the client sees a complete answer, not a broken connection). A fault
// matches by operation name (and optionally service); it can let the first `skip` matching requests
// pass and then hits `count` of them (a negative count: every one from then on).

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace awsemu {

enum class FaultKind {
  kError,            // answer `status` + `code` without running the operation
  kThrottle,         // the service's throttling error (S3 503 SlowDown, others 400 Throttling…)
  kDrop,             // close the connection without an answer, without running the operation
  kDelay,            // wait `delay`, then run the operation normally
  kLoseAnswer,       // run the operation (the change is committed), then close the connection
  kFailAfterCommit,  // run the operation, then answer `status` + `code` instead of its result
  kShortBody,        // run the operation, then answer its result with the body cut to `bodyBytes`
};

struct Fault {
  std::uint64_t id = 0;
  std::string operation;  // "PutObject"; "*" matches every operation
  std::string service;    // optional signing name filter ("s3")
  std::string keyPrefix;  // optional: S3 object key (or a listing's prefix, or request path) prefix filter
  FaultKind kind = FaultKind::kError;
  int status = 500;
  std::string code = "InternalError";
  std::string message = "We encountered an internal error. Please try again.";
  std::chrono::milliseconds delay{0};
  int skip = 0;
  int count = 1;
  // kShortBody: the body bytes sent (negative: one fewer than the answer has), framed with a
  // Content-Length that says so, or, when `chunked`, in chunked encoding without a Content-Length.
  std::int64_t bodyBytes = -1;
  bool chunked = false;
  // In-process tests only (not part of the JSON form): runs on the serving thread when the fault
  // hits, before the fault's effect and before the request is handled, so that a test can change
  // state at exactly that point instead of racing a delay.
  std::function<void()> hook;
  // In-process tests only: runs on the serving thread once the request has been handled (a change it
  // makes is committed) and before its answer is sent, so that a test can stop a client at exactly
  // that point.
  std::function<void()> afterHook;
  // In-process tests only: runs on the serving thread once the answer has been written to the
  // connection (not for a dropped or lost answer), so that a test can stop a client that has just
  // been told the outcome.
  std::function<void()> answeredHook;
};

// Parses the control API's JSON form: {"operation": "PutObject", "kind": "error", "status": 409,
// "code": "ConditionalRequestConflict", "message": "...", "delay_ms": 100, "skip": 0, "count": 1,
// "service": "s3", "key_prefix": "_vorlis/", "body_bytes": 10, "chunked": false}. Kinds: error,
// throttle, drop, delay, lose-answer, fail-after-commit, short-body.
vorlis::Result<Fault> faultFromJson(const nlohmann::json& j);
nlohmann::json faultToJson(const Fault& fault);

class FaultTable {
 public:
  std::uint64_t add(Fault fault);
  bool remove(std::uint64_t id);
  void clear();
  std::vector<Fault> list() const;
  // The fault to apply to this request, if any; the first matching fault spends one skip or one hit.
  std::optional<Fault> take(std::string_view service, std::string_view operation, std::string_view key);

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::vector<Fault> faults_;
};

}  // namespace awsemu
