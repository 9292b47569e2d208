#pragma once
// Requests counted per operation ("PutObject"), for benchmarks and for tests that assert how many
// requests a step costs. A request is counted once its signature is verified and its operation is
// known, whether or not a fault then answers it.
//
// Beside them, per exchange on the service and edge listeners (every request the listeners answer
// except those of the control API, counted or not): the sequential round trips on the critical path
// (critical_path.hpp), the body bytes received (what the clients uploaded, as framed on the wire)
// and the body bytes sent (what they downloaded; none for HEAD or a dropped answer). The exchanges
// of the chain counted are kept too (the first kChainKept), to show which requests waited for each
// other. All start again at `reset`; an exchange whose request arrived before the reset is left out.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "awsemu/core/critical_path.hpp"

namespace awsemu {

struct ExchangeTotals {
  std::uint64_t criticalPath = 0;  // sequential round trips
  std::uint64_t bodyBytesReceived = 0;
  std::uint64_t bodyBytesSent = 0;
};

// One request counted, as the fault table matches it: its service's signing name, its operation,
// its method and its fault key (an S3 object key, or the request path). For tests that follow a
// command's requests in the order they arrived.
struct LoggedRequest {
  std::string service;
  std::string operation;
  std::string method;
  std::string key;
};

// One exchange of the critical path: what it was ("GetObject GET /bucket/key") and when, in
// milliseconds since the reset.
struct ChainLink {
  std::string exchange;
  double arrivedMs = 0;
  double answeredMs = 0;
};

class Counters {
 public:
  static constexpr std::size_t kChainKept = 2000;

  void increment(std::string_view operation);
  // The requests counted since the reset, in the order they arrived (the first kChainKept).
  void logRequest(LoggedRequest request);
  std::vector<LoggedRequest> requestLog() const;
  std::uint64_t get(std::string_view operation) const;
  std::map<std::string, std::uint64_t> snapshot() const;
  std::uint64_t total() const;

  // One exchange whose answer has just been sent; its request arrived at `arrived`. The answer's
  // time is taken under the lock, so that exchanges reach the critical path in the order of their
  // answers.
  void recordExchange(CriticalPath::Clock::time_point arrived, std::uint64_t bodyBytesReceived,
                      std::uint64_t bodyBytesSent, std::string_view exchange);
  ExchangeTotals exchanges() const;
  std::vector<ChainLink> criticalPathChain() const;

  void reset();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t, std::less<>> counts_;
  CriticalPath criticalPath_;
  std::vector<ChainLink> chain_;
  std::vector<LoggedRequest> log_;
  std::uint64_t bodyBytesReceived_ = 0;
  std::uint64_t bodyBytesSent_ = 0;
  CriticalPath::Clock::time_point since_{};  // the last reset
};

}  // namespace awsemu
