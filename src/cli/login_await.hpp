#pragma once
// awaitPrompt (cli/login.hpp): a prompt on its own thread, handing its answer through a one-slot
// queue, raced against the cancellation of the command's context.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/login.hpp"

namespace vorlis::cli {

template <class T>
Result<T> awaitPrompt(const Context& ctx, const std::function<void()>& restoreTerminal,
                      std::function<Result<T>()> prompt) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Result<T>> outcome;
    bool cancelled = false;
  };
  auto slot = std::make_shared<Slot>();
  std::thread([slot, prompt = std::move(prompt)] {
    Result<T> answer = prompt();
    std::lock_guard lock(slot->mutex);
    slot->outcome.emplace(std::move(answer));
    slot->ready.notify_all();
  }).detach();

  const Context::Registration watch = ctx.onCancel([slot] {
    std::lock_guard lock(slot->mutex);
    slot->cancelled = true;
    slot->ready.notify_all();
  });
  std::unique_lock lock(slot->mutex);
  slot->ready.wait(lock, [&] { return slot->outcome.has_value() || slot->cancelled; });
  if (slot->outcome) return std::move(*slot->outcome);
  lock.unlock();
  if (restoreTerminal) restoreTerminal();
  return fail(ctx.err().value_or(ErrCanceled));
}

}  // namespace vorlis::cli
