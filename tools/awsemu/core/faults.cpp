/*
 * Translates faults between their JSON form and the struct, and keeps the mutex-guarded list that
 * requests draw from. A parsed fault has no id of its own until add stores it; take then walks the
 * list in insertion order and uses up the stored skip and count values as requests arrive. Callers
 * get copies, so nothing refers into the vector once the lock is released.
 */
#include "awsemu/core/faults.hpp"

#include <array>
#include <utility>

#include "core/quote.hpp"

namespace awsemu {

namespace {
// Read in both directions: a kind without an entry here is refused when parsed and printed as
// "error".
constexpr std::array<std::pair<FaultKind, std::string_view>, 7> kKinds = {{
    {FaultKind::kError, "error"},
    {FaultKind::kThrottle, "throttle"},
    {FaultKind::kDrop, "drop"},
    {FaultKind::kDelay, "delay"},
    {FaultKind::kLoseAnswer, "lose-answer"},
    {FaultKind::kFailAfterCommit, "fail-after-commit"},
    {FaultKind::kShortBody, "short-body"},
}};
}  // namespace

vorlis::Result<Fault> faultFromJson(const nlohmann::json& j) {
  if (!j.is_object()) return vorlis::fail("fault must be a JSON object");
  Fault f;
  try {
    f.operation = j.value("operation", "");
    if (f.operation.empty()) return vorlis::fail("fault needs an operation (\"*\" for every one)");
    f.service = j.value("service", "");
    f.keyPrefix = j.value("key_prefix", "");
    std::string kind = j.value("kind", "error");
    bool known = false;
    for (const auto& [k, name] : kKinds) {
      if (name == kind) {
        f.kind = k;
        known = true;
      }
    }
    if (!known) return vorlis::fail("unknown fault kind {}", vorlis::quote(kind));
    // An absent key keeps the struct's own default; a value of the wrong type throws and becomes
    // the malformed-fault error below.
    f.status = j.value("status", f.status);
    f.code = j.value("code", f.code);
    f.message = j.value("message", f.message);
    f.delay = std::chrono::milliseconds(j.value("delay_ms", 0));
    f.skip = j.value("skip", 0);
    f.count = j.value("count", 1);
    f.bodyBytes = j.value("body_bytes", f.bodyBytes);
    f.chunked = j.value("chunked", f.chunked);
  } catch (const nlohmann::json::exception& e) {
    return vorlis::fail("malformed fault: {}", e.what());
  }
  if (f.status < 100 || f.status > 599)
    return vorlis::fail("fault status {} is not an HTTP status", f.status);
  return f;
}

nlohmann::json faultToJson(const Fault& f) {
  std::string_view kind = "error";
  for (const auto& [k, name] : kKinds) {
    if (k == f.kind) kind = name;
  }
  return {{"id", f.id},
          {"operation", f.operation},
          {"service", f.service},
          {"key_prefix", f.keyPrefix},
          {"kind", kind},
          {"status", f.status},
          {"code", f.code},
          {"message", f.message},
          {"delay_ms", f.delay.count()},
          {"skip", f.skip},
          {"count", f.count},
          {"body_bytes", f.bodyBytes},
          {"chunked", f.chunked}};
}

std::uint64_t FaultTable::add(Fault fault) {
  std::lock_guard lock(mutex_);
  // The counter only goes up, even across clear, so an id is not reused for a later fault.
  fault.id = next_++;
  faults_.push_back(std::move(fault));
  return faults_.back().id;
}

bool FaultTable::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->id == id) {
      faults_.erase(it);
      return true;
    }
  }
  return false;
}

void FaultTable::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::vector<Fault> FaultTable::list() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

// With skip 1 and count 2, the first matching request passes, the second and third are hit, and
// the third removes the fault. A fault that spends a skip does not end the walk, so a later one
// can still hit the same request.
std::optional<Fault> FaultTable::take(std::string_view service, std::string_view operation,
                                      std::string_view key) {
  std::lock_guard lock(mutex_);
  std::optional<Fault> hit;
  for (auto it = faults_.begin(); it != faults_.end();) {
    Fault& f = *it;
    bool matches = (f.operation == "*" || f.operation == operation) &&
                   (f.service.empty() || f.service == service) &&
                   key.substr(0, f.keyPrefix.size()) == f.keyPrefix;
    if (!matches || hit) {
      ++it;
      continue;
    }
    if (f.skip > 0) {
      --f.skip;
      ++it;
      continue;
    }
    // Copied before the count drops, because erase below destroys the entry f refers to. A
    // negative count is never lowered, so that fault stays.
    hit = f;
    if (f.count > 0 && --f.count == 0) {
      it = faults_.erase(it);
    } else {
      ++it;
    }
  }
  return hit;
}

}  // namespace awsemu
