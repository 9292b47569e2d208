/*
 * Implements the runtime's construction, its lock-guarded partition and the request id sequence.
 */
#include "awsemu/core/runtime.hpp"

#include <fmt/format.h>

namespace awsemu {

Runtime::Runtime(TestCa ca, std::string defaultRegion, std::string partition)
    : ca_(std::move(ca)), defaultRegion_(std::move(defaultRegion)), partition_(std::move(partition)) {}

std::string Runtime::partition() const {
  std::lock_guard lock(mutex_);
  return partition_;
}

void Runtime::setPartition(std::string partition) {
  std::lock_guard lock(mutex_);
  partition_ = std::move(partition);
}

std::string Runtime::newRequestId() {
  std::uint64_t n = ++requestSeq_;
  // Multiplying by an odd constant modulo 2^64 maps distinct counters to distinct values; n = 1
  // gives EMU9E3779B97F4A7C15001.
  return fmt::format("EMU{:016X}{:03}", n * 0x9E3779B97F4A7C15ULL, n % 1000);
}

}  // namespace awsemu
