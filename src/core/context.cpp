#include "core/context.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlis {

const Error ErrCanceled("context canceled");
const Error ErrDeadlineExceeded("context deadline exceeded");

struct Context::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Error> cause;
  std::optional<Clock::time_point> deadline;  // effective: the earliest of this and its ancestors
  std::shared_ptr<State> parent;              // keeps the chain alive for deadline lookups
  std::vector<std::weak_ptr<State>> children;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t nextCallback = 1;

  // Ends this state with `reason` unless it already ended; then its callbacks and children.
  void end(const Error& reason) {
    std::vector<std::weak_ptr<State>> kids;
    std::map<std::uint64_t, std::function<void()>> fns;
    {
      std::lock_guard lock(mutex);
      if (cause) return;
      cause = reason;
      kids.swap(children);
      fns.swap(callbacks);
    }
    changed.notify_all();
    for (auto& [id, fn] : fns)
      fn();
    for (auto& weak : kids) {
      if (auto kid = weak.lock()) kid->end(reason);
    }
  }

  // Ends the state when its deadline has passed; true when it has ended for any reason.
  bool observe() {
    {
      std::lock_guard lock(mutex);
      if (cause) return true;
      if (!deadline || Clock::now() < *deadline) return false;
    }
    end(ErrDeadlineExceeded);
    return true;
  }
};

Context Context::background() {
  return Context(std::make_shared<State>());
}

Context Context::derive(std::optional<Clock::time_point> deadline) const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  child->deadline = state_->deadline;
  if (deadline && (!child->deadline || *deadline < *child->deadline)) child->deadline = deadline;
  std::optional<Error> parentCause;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cause) {
      parentCause = state_->cause;
    } else {
      auto& kids = state_->children;
      kids.erase(std::remove_if(kids.begin(), kids.end(), [](auto& w) { return w.expired(); }), kids.end());
      kids.push_back(child);
    }
  }
  if (parentCause) child->end(*parentCause);
  return Context(child);
}

Context Context::withCancel() const {
  return derive(std::nullopt);
}

Context Context::withTimeout(Clock::duration timeout) const {
  return derive(Clock::now() + timeout);
}

void Context::cancel(const Error& cause) const {
  state_->end(cause);
}

bool Context::done() const {
  for (State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->observe()) {
      if (s != state_.get()) state_->end(*s->cause);
      return true;
    }
  }
  return false;
}

std::optional<Error> Context::err() const {
  if (!done()) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  return state_->cause;
}

Status Context::check() const {
  if (auto cause = err()) return fail(*cause);
  return {};
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  return state_->deadline;
}

std::optional<Context::Clock::duration> Context::remaining() const {
  if (!state_->deadline) return std::nullopt;
  auto left = *state_->deadline - Clock::now();
  return std::max(left, Clock::duration::zero());
}

Status Context::sleepFor(Clock::duration duration) const {
  auto until = Clock::now() + duration;
  bool byDeadline = false;
  if (state_->deadline && *state_->deadline <= until) {
    until = *state_->deadline;
    byDeadline = true;
  }
  {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_until(lock, until, [&] { return state_->cause.has_value(); });
  }
  if (byDeadline) done();  // records the deadline as the cause when it has passed
  return check();
}

Context::Registration Context::onCancel(std::function<void()> fn) const {
  if (done()) {
    fn();
    return {};
  }
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cause) {
      id = state_->nextCallback++;
      state_->callbacks.emplace(id, std::move(fn));
    }
  }
  if (id == 0) {
    fn();
    return {};
  }
  return Registration(state_, id);
}

Context::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    this->~Registration();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Context::Registration::~Registration() {
  if (id_ == 0) return;
  if (auto state = state_.lock()) {
    std::lock_guard lock(state->mutex);
    state->callbacks.erase(id_);
  }
  id_ = 0;
}

Context installSignalWatch() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A reader that goes away (`vorlis deploy | head`) must not kill the process half-way through a
  // change while it holds the lease: a write to a closed pipe or socket fails with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);

  Context root = Context::background().withCancel();
  std::thread([root, signals] {
    bool first = true;
    for (;;) {
      int received = 0;
      if (sigwait(&signals, &received) != 0) continue;
      if (first) {
        first = false;
        root.cancel(wrap(received == SIGINT ? "interrupted" : "terminated", ErrCanceled));
      }
      // Later signals are absorbed: the command is already unwinding through its cancellation.
    }
  }).detach();
  return root;
}

}  // namespace vorlis
