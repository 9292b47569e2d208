/*
 * Tallies operations by name under one mutex, which each method holds throughout, so concurrent
 * requests lose no count and readers get copies or sums.
 */
#include "awsemu/core/counters.hpp"

namespace awsemu {

void Counters::increment(std::string_view operation) {
  std::lock_guard lock(mutex_);
  // The map's transparent comparator looks up the view directly; a std::string is built only for a
  // new name.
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

void Counters::reset() {
  std::lock_guard lock(mutex_);
  counts_.clear();
}

}  // namespace awsemu
