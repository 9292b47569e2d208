#pragma once
// A bounded pool for the independent requests of one step (object reads, writes, deletions). Tasks
// are started in index order by at most `workers` threads, and their results are kept by index, so
// the error a step reports (the one of the lowest failing index) and the order of its report do not
// depend on timing. Once the context ends, or a task has failed, no further task is started; tasks
// already running finish, and every thread is joined before the call returns.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace vorlis {

inline constexpr std::size_t kDefaultPoolWorkers = 16;

// The result held by a task that was never started because an earlier task failed.
extern const Error ErrTaskSkipped;

struct PoolOptions {
  std::size_t workers = kDefaultPoolWorkers;
  // Stop starting tasks after the first failure (tasks with a higher index than every started one
  // are skipped; this cannot change which failing index is the lowest).
  bool stopOnError = true;
  // Starts one pool thread; empty starts a std::thread. A starter that throws std::system_error (as
  // std::thread does when the system refuses another thread) leaves the pool with the threads it has
  // (at least the caller's own): every task still runs, fewer at a time.
  std::function<std::thread(std::function<void()>)> startThread{};
};

namespace detail {
// Runs task(i) for i in [0, count) in index order on up to `workers` threads; `task` returns
// whether it succeeded. Returns how many tasks were started (always a prefix of the indices).
std::size_t runPool(const Context& ctx, std::size_t count, const std::function<bool(std::size_t)>& task,
                    const PoolOptions& options);
Error notStartedError(const Context& ctx);
}  // namespace detail

// Runs task(ctx, i) for every index and returns the results by index. Tasks that were not started hold
// the context's cause (when it ended) or ErrTaskSkipped. A task that throws yields an error.
template <class R>
std::vector<Result<R>> mapIndexed(const Context& ctx, std::size_t count,
                                  const std::function<Result<R>(const Context&, std::size_t)>& task,
                                  const PoolOptions& options = {}) {
  std::vector<std::optional<Result<R>>> slots(count);
  detail::runPool(
      ctx, count,
      [&](std::size_t i) {
        try {
          slots[i].emplace(task(ctx, i));
        } catch (const std::exception& e) {
          slots[i].emplace(unexpected<Error>(errorf("task {} failed: {}", i, e.what())));
        } catch (...) {
          slots[i].emplace(unexpected<Error>(errorf("task {} failed", i)));
        }
        return slots[i]->has_value();
      },
      options);
  std::vector<Result<R>> results;
  results.reserve(count);
  for (auto& slot : slots) {
    if (slot) {
      results.push_back(std::move(*slot));
    } else {
      results.push_back(unexpected<Error>(detail::notStartedError(ctx)));
    }
  }
  return results;
}

// The error of the lowest failing index, or success.
template <class R>
Status firstError(const std::vector<Result<R>>& results) {
  for (const auto& r : results)
    if (!r) return unexpected<Error>(r.error());
  return {};
}

// Runs task(ctx, i) for every index; the error of the lowest failing (or unstarted) index, if any.
Status forEachIndexed(const Context& ctx, std::size_t count,
                      const std::function<Status(const Context&, std::size_t)>& task,
                      const PoolOptions& options = {});

// Runs every task at once, each on a thread of its own, and returns once all have finished: for the
// few independent reads of one check, which judges all their answers. Unlike the pool above, every
// task is started even when the context has ended, so that each request fails as it would alone.
void runSideBySide(std::span<const std::function<void()>> tasks);

}  // namespace vorlis
