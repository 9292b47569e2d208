#include "core/worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

namespace vorlis {

const Error ErrTaskSkipped("task skipped after an earlier task failed");

namespace detail {

std::size_t runPool(const Context& ctx, std::size_t count, const std::function<bool(std::size_t)>& task,
                    const PoolOptions& options) {
  std::mutex mutex;
  std::size_t next = 0;
  bool failed = false;
  // Hands out the next index in order, or nothing once the context ended or (when asked) a task
  // failed. Indices are claimed under the lock, so the started tasks are always a prefix.
  auto claim = [&]() -> std::optional<std::size_t> {
    std::lock_guard lock(mutex);
    if (next >= count || (failed && options.stopOnError) || ctx.done()) return std::nullopt;
    return next++;
  };
  auto worker = [&] {
    while (auto index = claim()) {
      if (!task(*index)) {
        std::lock_guard lock(mutex);
        failed = true;
      }
    }
  };
  const std::size_t threads = std::min(std::max<std::size_t>(options.workers, 1), count);
  if (threads <= 1) {
    worker();
  } else {
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
      try {
        pool.push_back(options.startThread ? options.startThread(worker) : std::thread(worker));
      } catch (const std::system_error&) {
        break;  // out of threads: the ones started (or the caller's) take every task
      }
    }
    if (pool.empty()) worker();
    for (auto& t : pool)
      t.join();
  }
  return next;
}

Error notStartedError(const Context& ctx) {
  if (auto cause = ctx.err()) return *cause;
  return ErrTaskSkipped;
}

}  // namespace detail

Status forEachIndexed(const Context& ctx, std::size_t count,
                      const std::function<Status(const Context&, std::size_t)>& task,
                      const PoolOptions& options) {
  auto results = mapIndexed<void>(ctx, count, task, options);
  return firstError(results);
}

void runSideBySide(std::span<const std::function<void()>> tasks) {
  // The pool runs on a token that never ends, so it starts every task; the tasks use their own. The
  // tasks keep their answers themselves: the pool's verdict (always success) says nothing.
  (void)forEachIndexed(Context::background(), tasks.size(),
                       [&](const Context&, std::size_t i) -> Status {
                         tasks[i]();
                         return {};
                       },
                       {.workers = tasks.size(), .stopOnError = false});
}

}  // namespace vorlis
