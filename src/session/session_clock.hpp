#pragma once
// The clock of the session tasks. Their deadlines are read and awaited through it, so that
// tests can run every deadline in simulated time.

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace ovindra::session {

using Instant = std::chrono::steady_clock::time_point;

class SessionClock {
 public:
  virtual ~SessionClock() = default;
  virtual Instant now() = 0;
  // The wall clock, in which TURN usernames write their expiry.
  virtual std::chrono::system_clock::time_point wall_now() = 0;
  // Completes at `until`, or early when the wait is abandoned for another source.
  virtual boost::asio::awaitable<void> sleep_until(Instant until) = 0;
};

// The steady and the system clock of the machine.
SessionClock& system_clock();

}  // namespace ovindra::session
