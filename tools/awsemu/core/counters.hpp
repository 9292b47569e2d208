#pragma once
// Requests counted per operation ("PutObject"), for benchmarks and for tests that assert how many
// requests a step costs. A request is counted once its signature is verified and its operation is
// known, whether or not a fault then answers it.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace awsemu {

class Counters {
 public:
  void increment(std::string_view operation);
  std::uint64_t get(std::string_view operation) const;
  std::map<std::string, std::uint64_t> snapshot() const;
  std::uint64_t total() const;
  void reset();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t, std::less<>> counts_;
};

}  // namespace awsemu
