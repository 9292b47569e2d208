#pragma once
// Cancellation tokens with a cause and an optional deadline. A `Context` is a cheap handle; copies
// share one token. A derived context ends with its parent and may end earlier on its own (cancel or
// deadline). Every network call takes one; every wait wakes when it ends.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/error.hpp"

namespace vorlis {

// The cause of a context that was cancelled without a more specific cause.
extern const Error ErrCanceled;
// The cause of a context whose deadline passed.
extern const Error ErrDeadlineExceeded;

class Context {
  struct State;

 public:
  using Clock = std::chrono::steady_clock;

  // A root context that never ends by itself.
  static Context background();

  // A child that ends with this context, or earlier by its own `cancel`.
  Context withCancel() const;
  // A child that also ends after `timeout` (or at this context's deadline, whichever is earlier).
  Context withTimeout(Clock::duration timeout) const;

  // Ends this context and all of its descendants. The first cause wins; later calls do nothing.
  void cancel(const Error& cause = ErrCanceled) const;

  // True once the context is cancelled or its deadline has passed.
  bool done() const;
  // The cause once ended (ErrDeadlineExceeded for a passed deadline), nullopt before.
  std::optional<Error> err() const;
  // A failed status carrying the cause once ended, success before.
  Status check() const;

  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> deadline() const;
  // Time left before the deadline (zero when passed), nullopt without deadline.
  std::optional<Clock::duration> remaining() const;

  // Sleeps for `duration` unless the context ends first; fails with the cause when it ends.
  Status sleepFor(Clock::duration duration) const;

  // Calls `fn` once when the context is cancelled (at once, on this thread, if it already has
  // ended). The callback runs on the cancelling thread and must not block; it is unregistered when
  // the returned handle is destroyed. A deadline triggers it when the deadline is first observed.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class Context;
    Registration(std::weak_ptr<Context::State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    std::weak_ptr<Context::State> state_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Registration onCancel(std::function<void()> fn) const;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Context derive(std::optional<Clock::time_point> deadline) const;

  std::shared_ptr<State> state_;
};

// Installs the process-wide signal watch and returns the root context it controls: the first SIGINT
// or SIGTERM cancels it; later ones are absorbed until the process exits. Call it once, before any
// other thread starts, so that every thread inherits the blocked signal mask.
Context installSignalWatch();

}  // namespace vorlis
