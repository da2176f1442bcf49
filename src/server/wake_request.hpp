#pragma once
// A wake-up between tasks that keeps at most one pending request: one raised while nobody waits
// ends the next wait at once, and several count as one. The request is a flag of its own, and a
// wait only watches it; the waiter takes it once it acts on it, so a wait that loses a race
// against another event loses no request.

#include <boost/asio/awaitable.hpp>

#include <atomic>

#include "signaling/wakeup.hpp"

namespace ovindra::server {

class WakeRequest {
 public:
  explicit WakeRequest(const boost::asio::any_io_executor& executor) : bell_(executor) {}

  // Safe from any thread.
  void raise() {
    pending_.store(true);
    bell_.ring();
  }
  // Consumes the pending request, if there is one.
  bool take() { return pending_.exchange(false); }

  // Returns once a request is pending; takes nothing.
  boost::asio::awaitable<void> raised() {
    while (!pending_.load()) co_await bell_.wait();
  }

  // For a wait over several sources: take() first, then wait on this with the others.
  signaling::Wakeup& bell() { return bell_; }

 private:
  std::atomic<bool> pending_{false};
  signaling::Wakeup bell_;
};

}  // namespace ovindra::server
