#include "core/congestion_window.hpp"

#include <algorithm>
#include <memory>

namespace vorlis {

CongestionWindow::CongestionWindow(std::size_t minimum, std::size_t maximum)
    : minimum_(std::max<std::size_t>(1, std::min(minimum, maximum))),
      maximum_(std::max<std::size_t>(1, maximum)),
      limit_(maximum_) {}

CongestionWindow::Slot& CongestionWindow::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    if (window_) window_->release();
    window_ = other.window_;
    other.window_ = nullptr;
  }
  return *this;
}

CongestionWindow::Slot::~Slot() {
  if (window_) window_->release();
}

Result<CongestionWindow::Slot> CongestionWindow::acquire(const Context& ctx) {
  VORLIS_TRY(ctx.check());
  // A cancellation sets `ended` under the window's lock and wakes the waiters. The context is asked
  // only with the lock released: observing a passed deadline runs the callbacks on this thread.
  // The flag is shared: a callback already running when this call returns still finds it.
  auto ended = std::make_shared<bool>(false);
  auto wake = ctx.onCancel([this, ended] {
    std::lock_guard lock(mutex_);
    *ended = true;
    room_.notify_all();
  });
  const std::optional<Context::Clock::time_point> deadline = ctx.deadline();
  std::unique_lock lock(mutex_);
  while (inFlight_ >= limit_) {
    if (*ended || (deadline && Context::Clock::now() >= *deadline)) {
      lock.unlock();
      VORLIS_TRY(ctx.check());
      lock.lock();
      continue;
    }
    if (deadline) {
      room_.wait_until(lock, *deadline);
    } else {
      room_.wait(lock);
    }
  }
  ++inFlight_;
  return Slot(this);
}

void CongestionWindow::answered(bool throttled) {
  std::lock_guard lock(mutex_);
  ++sinceShrink_;
  if (throttled) {
    if (!shrunk_ || sinceShrink_ > limit_) {
      limit_ = std::max(minimum_, limit_ / 2);
      shrunk_ = true;
      sinceShrink_ = 0;
      sinceGrowth_ = 0;
    }
    return;
  }
  if (limit_ < maximum_ && ++sinceGrowth_ >= limit_) {
    ++limit_;
    sinceGrowth_ = 0;
    room_.notify_one();
  }
}

std::size_t CongestionWindow::limit() const {
  std::lock_guard lock(mutex_);
  return limit_;
}

std::size_t CongestionWindow::inFlight() const {
  std::lock_guard lock(mutex_);
  return inFlight_;
}

void CongestionWindow::release() {
  {
    std::lock_guard lock(mutex_);
    --inFlight_;
  }
  room_.notify_one();
}

}  // namespace vorlis
