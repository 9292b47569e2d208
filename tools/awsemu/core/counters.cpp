/*
 * Keeps the emulator's request statistics: counts per operation, body bytes, the critical path of
 * exchanges and a request log. One mutex guards them all, so each call sees a consistent state,
 * and readers get copies they can use without the lock. A reset starts a new measuring period from
 * which later times are taken.
 */
#include "awsemu/core/counters.hpp"

namespace awsemu {

void Counters::increment(std::string_view operation) {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(operation);
  if (it == counts_.end()) {
    counts_.emplace(std::string(operation), 1);
  } else {
    ++it->second;
  }
}

std::uint64_t Counters::get(std::string_view operation) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(operation);
  return it == counts_.end() ? 0 : it->second;
}

std::map<std::string, std::uint64_t> Counters::snapshot() const {
  std::lock_guard lock(mutex_);
  return {counts_.begin(), counts_.end()};
}

std::uint64_t Counters::total() const {
  std::lock_guard lock(mutex_);
  std::uint64_t sum = 0;
  for (const auto& [_, n] : counts_)
    sum += n;
  return sum;
}

void Counters::recordExchange(CriticalPath::Clock::time_point arrived, std::uint64_t bodyBytesReceived,
                              std::uint64_t bodyBytesSent, std::string_view exchange) {
  std::lock_guard lock(mutex_);
  // An exchange that arrived before the last reset belongs to the old period, even if it is
  // answered in the new one.
  if (arrived < since_) return;
  const auto answered = CriticalPath::Clock::now();
  // The path is extended first, so its length keeps growing once the chain is full.
  if (criticalPath_.add(arrived, answered) && chain_.size() < kChainKept) {
    using Ms = std::chrono::duration<double, std::milli>;
    chain_.push_back({std::string(exchange), Ms(arrived - since_).count(), Ms(answered - since_).count()});
  }
  bodyBytesReceived_ += bodyBytesReceived;
  bodyBytesSent_ += bodyBytesSent;
}

std::vector<ChainLink> Counters::criticalPathChain() const {
  std::lock_guard lock(mutex_);
  return chain_;
}

ExchangeTotals Counters::exchanges() const {
  std::lock_guard lock(mutex_);
  return {criticalPath_.length(), bodyBytesReceived_, bodyBytesSent_};
}

void Counters::logRequest(LoggedRequest request) {
  std::lock_guard lock(mutex_);
  // Keeps the earliest requests and drops later ones, which bounds the memory used.
  if (log_.size() < kChainKept) log_.push_back(std::move(request));
}

std::vector<LoggedRequest> Counters::requestLog() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void Counters::reset() {
  std::lock_guard lock(mutex_);
  counts_.clear();
  log_.clear();
  criticalPath_.reset();
  chain_.clear();
  bodyBytesReceived_ = 0;
  bodyBytesSent_ = 0;
  // Taken under the same lock as the clearing, so no exchange is recorded between the two.
  since_ = CriticalPath::Clock::now();
}

}  // namespace awsemu
