// The critical path's length over sets of exchanges, each an interval from the request's arrival
// to its answer, against the longest chain counted by hand and by an exhaustive search.
#include "awsemu/core/critical_path.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace awsemu {
namespace {

using Interval = std::pair<int, int>;  // arrived, answered (milliseconds from an origin)

// Adds the exchanges in the order of their answers, as the listeners do.
std::uint64_t lengthOf(std::vector<Interval> exchanges) {
  std::stable_sort(exchanges.begin(), exchanges.end(),
                   [](const Interval& a, const Interval& b) { return a.second < b.second; });
  const CriticalPath::Clock::time_point origin{};
  CriticalPath path;
  for (const auto& [arrived, answered] : exchanges)
    path.add(origin + std::chrono::milliseconds(arrived), origin + std::chrono::milliseconds(answered));
  return path.length();
}

// The longest chain by trying every subset: a chain is a subset in which, ordered by arrival, each
// exchange arrived strictly after the one before it was answered.
std::uint64_t longestChainBySearch(const std::vector<Interval>& exchanges) {
  std::uint64_t best = 0;
  for (unsigned subset = 0; subset < (1u << exchanges.size()); ++subset) {
    std::vector<Interval> chosen;
    for (std::size_t i = 0; i < exchanges.size(); ++i)
      if ((subset & (1u << i)) != 0) chosen.push_back(exchanges[i]);
    std::sort(chosen.begin(), chosen.end());
    bool chain = true;
    for (std::size_t i = 1; i < chosen.size() && chain; ++i)
      chain = chosen[i].first > chosen[i - 1].second;
    if (chain) best = std::max<std::uint64_t>(best, chosen.size());
  }
  return best;
}

TEST(CriticalPath, LongestChainOfExchangesThatWaitedForEachOther) {
  struct Case {
    const char* name;
    std::vector<Interval> exchanges;
    std::uint64_t length;
  };
  const Case cases[] = {
      {"no exchange", {}, 0},
      {"one", {{0, 20}}, 1},
      {"one after another", {{0, 20}, {21, 41}, {42, 62}, {63, 83}}, 4},
      {"all in flight together", {{0, 20}, {1, 21}, {2, 22}, {3, 23}, {4, 24}}, 1},
      {"arrived at the instant the answer went out", {{0, 20}, {20, 40}, {40, 60}}, 2},
      {"a pool of three, then two alone, then a pool of two",
       {{0, 20}, {0, 21}, {1, 22}, {30, 50}, {60, 80}, {90, 110}, {91, 111}},
       4},
      // A long exchange beside a sequence: the sequence is the longer chain, though the long one
      // arrived first.
      {"a slow request beside three quick ones", {{0, 100}, {10, 20}, {30, 40}, {50, 60}}, 3},
      // Only the answers of the exchanges counted matter: one that overlapped the chain does not
      // push the next one out.
      {"staggered overlaps", {{0, 10}, {5, 15}, {12, 20}, {16, 30}, {21, 25}}, 3},
      {"a chain behind a later arrival that ended first", {{5, 8}, {0, 30}, {9, 12}, {31, 40}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lengthOf(c.exchanges), c.length);
    EXPECT_EQ(longestChainBySearch(c.exchanges), c.length);  // the hand count is right
  }
}

TEST(CriticalPath, AgreesWithTheExhaustiveSearchOnRandomTimelines) {
  std::mt19937 random(27);
  std::uniform_int_distribution<int> start(0, 100), duration(0, 30), size(0, 12);
  for (int round = 0; round < 300; ++round) {
    std::vector<Interval> exchanges(static_cast<std::size_t>(size(random)));
    for (auto& [arrived, answered] : exchanges) {
      arrived = start(random);
      answered = arrived + duration(random);
    }
    ASSERT_EQ(lengthOf(exchanges), longestChainBySearch(exchanges)) << "round " << round;
  }
}

TEST(CriticalPath, ResetStartsAnEmptyPath) {
  const CriticalPath::Clock::time_point origin{};
  CriticalPath path;
  path.add(origin + std::chrono::milliseconds(50), origin + std::chrono::milliseconds(100));
  path.reset();
  // Arrived before the answer counted before the reset: a new path, so it counts.
  path.add(origin + std::chrono::milliseconds(10), origin + std::chrono::milliseconds(120));
  EXPECT_EQ(path.length(), 1u);
}

}  // namespace
}  // namespace awsemu
