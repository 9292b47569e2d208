#pragma once
// The sequential round trips on a client's critical path, as the server sees them: the length of the
// longest chain of exchanges in which each request arrived strictly after the answer to the one
// before it had been sent. Exchanges that overlap in time were in flight together and cannot both
// be in a chain; a request that arrived only once another's answer was out may have waited for it.
// With a latency of L added to every request, a run therefore takes at least (length) × L.
//
// Exchanges are added in the order their answers completed. Counting one whenever a request
// arrived after the last counted answer is the earliest-end-first greedy for the largest set of
// pairwise disjoint intervals, and such a set, ordered by time, is a chain: the count is exactly the
// maximum. It takes constant memory, whatever the number of exchanges.
//
// Not synchronised: the owner (Counters) serialises the calls.

#include <chrono>
#include <cstdint>

namespace awsemu {

class CriticalPath {
 public:
  using Clock = std::chrono::steady_clock;

  // One exchange: its request arrived at `arrived` and its answer had been sent by `answered`.
  // `answered` is never earlier than that of the exchange added before. True when the exchange
  // joined the chain counted.
  bool add(Clock::time_point arrived, Clock::time_point answered) {
    if (length_ != 0 && arrived <= lastAnswered_) return false;
    ++length_;
    lastAnswered_ = answered;
    return true;
  }

  std::uint64_t length() const { return length_; }

  void reset() {
    length_ = 0;
    lastAnswered_ = {};
  }

 private:
  std::uint64_t length_ = 0;
  Clock::time_point lastAnswered_{};  // the answer of the last exchange counted
};

}  // namespace awsemu
