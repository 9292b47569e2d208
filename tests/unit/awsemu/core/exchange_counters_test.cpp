// The exchanges of the service listeners as the control API reports them beside the request counts:
// the sequential round trips on the critical path and the body bytes each way, for requests sent one
// after another and for requests held in flight together.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture.hpp"

namespace awsemu::testing {
namespace {

// Holds each request that reaches it until `size` requests are held, then lets them all go: the
// requests of one batch are in flight together whatever the threads' scheduling.
class Gate {
 public:
  explicit Gate(int size) : size_(size) {}
  void arrive() {
    std::unique_lock lock(mutex_);
    if (++arrived_ >= size_) {
      open_.notify_all();
      return;
    }
    // A bound, so that a broken test fails on its counts instead of hanging.
    open_.wait_for(lock, std::chrono::seconds(20), [this] { return arrived_ >= size_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_;
  int size_;
  int arrived_ = 0;
};

class ExchangeCounters : public EmuTest {
 protected:
  void SetUp() override {
    EmuTest::SetUp();
    makeBucket("path-bucket");
    for (int i = 0; i < 8; ++i)
      ASSERT_EQ(put("path-bucket", key(i), body(i)).status, 200);
    client->controlStatus("POST", "counters/reset");
  }
  static std::string key(int i) { return "k" + std::to_string(i); }
  // Bodies of different sizes, so that a byte total shows which answers it counted.
  static std::string body(int i) { return std::string(static_cast<std::size_t>(100 << i), 'a' + i); }

  // GETs of the keys [first, first + n), sent together, each held until all have arrived.
  void pooledGets(int first, int n) {
    auto gate = std::make_shared<Gate>(n);
    Fault held;
    held.operation = "GetObject";
    held.kind = FaultKind::kDelay;
    held.count = n;
    held.hook = [gate] { gate->arrive(); };
    emu->runtime().faults().add(held);
    std::vector<std::thread> pool;
    std::vector<int> statuses(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      pool.emplace_back([this, i, first, &statuses] {
        statuses[static_cast<std::size_t>(i)] = client->s3("GET", "/path-bucket/" + key(first + i)).status;
      });
    }
    for (auto& t : pool)
      t.join();
    for (int status : statuses)
      EXPECT_EQ(status, 200);
  }

  nlohmann::json counters() const { return client->control("GET", "counters"); }
};

TEST_F(ExchangeCounters, SequentialRequestsEachAddARoundTripAPoolAddsOne) {
  struct Step {
    const char* name;
    std::function<void()> run;
    std::uint64_t criticalPath;  // after the step, from the reset
    std::uint64_t sent;
    std::uint64_t received;
  };
  // 100 << i bytes per key i; HEAD answers and the control API's own answers carry none that count.
  const std::vector<Step> steps = {
      {"three GETs one after another",
       [this] {
         for (int i = 0; i < 3; ++i)
           EXPECT_EQ(client->s3("GET", "/path-bucket/" + key(i)).status, 200);
       },
       3, 100 + 200 + 400, 0},
      {"four GETs in flight together", [this] { pooledGets(3, 4); }, 4, 700 + 800 + 1600 + 3200 + 6400, 0},
      {"a HEAD, then a PUT, over plain HTTP",
       [this] {
         Call head;
         head.method = "HEAD";
         head.path = "/path-bucket/" + key(7);
         head.tls = false;
         EXPECT_EQ(client->send(head).status, 200);
         EXPECT_EQ(put("path-bucket", "new", std::string(50, 'n')).status, 200);
       },
       6, 12'700, 50},
      {"a pool of two GETs", [this] { pooledGets(0, 2); }, 7, 13'000, 50},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.run();
    nlohmann::json answer = counters();
    EXPECT_EQ(answer["critical_path"], step.criticalPath);
    EXPECT_EQ(answer["body_bytes_sent"], step.sent);
    EXPECT_EQ(answer["body_bytes_received"], step.received);
  }
  EXPECT_EQ(counters()["total"], 3 + 4 + 2 + 2);

  // The chain itself: which exchange stood for each round trip (any one of a pool).
  const nlohmann::json answer = client->control("GET", "counters/critical-path");
  EXPECT_EQ(answer["length"], 7);
  std::vector<std::string> chain;
  for (const auto& link : answer["chain"])
    chain.push_back(link.value("exchange", ""));
  ASSERT_EQ(chain.size(), 7u);
  const auto get = [](int i) { return "GetObject GET /path-bucket/" + key(i); };
  EXPECT_EQ(std::vector(chain.begin(), chain.begin() + 3), (std::vector{get(0), get(1), get(2)}));
  EXPECT_TRUE(chain[3] == get(3) || chain[3] == get(4) || chain[3] == get(5) || chain[3] == get(6))
      << chain[3];
  EXPECT_EQ(chain[4], "HeadObject HEAD /path-bucket/k7");
  EXPECT_EQ(chain[5], "PutObject PUT /path-bucket/new");
  EXPECT_TRUE(chain[6] == get(0) || chain[6] == get(1)) << chain[6];
}

// An exchange that was in flight when the counters were reset belongs to the run before.
TEST_F(ExchangeCounters, ResetLeavesOutAnExchangeInFlight) {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, released = false;
  Fault hold;
  hold.operation = "GetObject";
  hold.kind = FaultKind::kDelay;
  hold.hook = [&] {
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
  };
  emu->runtime().faults().add(hold);
  std::thread inFlight([this] { EXPECT_EQ(client->s3("GET", "/path-bucket/" + key(0)).status, 200); });
  {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return held; });
  }
  client->controlStatus("POST", "counters/reset");
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  inFlight.join();
  EXPECT_EQ(counters()["critical_path"], 0);
  EXPECT_EQ(counters()["body_bytes_sent"], 0);

  EXPECT_EQ(client->s3("GET", "/path-bucket/" + key(1)).status, 200);
  EXPECT_EQ(counters()["critical_path"], 1);
  EXPECT_EQ(counters()["body_bytes_sent"], 200);
}

}  // namespace
}  // namespace awsemu::testing
