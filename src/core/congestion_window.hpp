#pragma once
// How many requests of one client may be in flight at once. The window starts at its maximum; an
// answer asking the client to slow down (S3's 503 SlowDown, any throttling answer) halves it, not
// below its minimum, and every `limit` answers that were not a throttle grow it back by one
// (additive increase, multiplicative decrease). A burst of throttles from requests that were in
// flight together halves the window once: it halves again only after as many answers as it then
// allows. Thread-safe; a request waiting for room ends when its context does.
//
//   CongestionWindow window(8, 128);
//   VORLIS_ASSIGN(CongestionWindow::Slot slot, window.acquire(ctx));
//   ... send, then window.answered(throttled) ...

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "core/context.hpp"
#include "core/error.hpp"

namespace vorlis {

class CongestionWindow {
 public:
  // `minimum` is at least 1 and at most `maximum`.
  CongestionWindow(std::size_t minimum, std::size_t maximum);
  CongestionWindow(const CongestionWindow&) = delete;
  CongestionWindow& operator=(const CongestionWindow&) = delete;

  // Room for one request, given back when the slot is destroyed.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept : window_(other.window_) { other.window_ = nullptr; }
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot();

   private:
    friend class CongestionWindow;
    explicit Slot(CongestionWindow* window) : window_(window) {}
    CongestionWindow* window_ = nullptr;
  };

  // Waits until fewer requests than the window allows are in flight; fails with the context's cause
  // when it ends first.
  Result<Slot> acquire(const Context& ctx);
  // The answer to a request: a throttle shrinks the window, anything else counts towards growing it.
  void answered(bool throttled);

  std::size_t limit() const;
  std::size_t inFlight() const;

 private:
  void release();

  const std::size_t minimum_;
  const std::size_t maximum_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::size_t limit_;
  std::size_t inFlight_ = 0;
  std::size_t sinceGrowth_ = 0;  // answers (not throttles) since the window last grew or shrank
  std::size_t sinceShrink_ = 0;  // answers of any kind since the window last shrank
  bool shrunk_ = false;
};

}  // namespace vorlis
