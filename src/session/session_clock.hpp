#pragma once
// The clock of the session tasks. Their deadlines are read and awaited through it, so that
// tests can run every deadline in simulated time.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>

namespace ovindra::session {

using Instant = std::chrono::steady_clock::time_point;

// The time in both forms a session needs: the monotonic clock for its deadlines, and the
// wall clock in which TURN usernames write their expiry.
struct Moment {
  Instant monotonic;
  std::int64_t wall_ms = 0;  // milliseconds since the Unix epoch, 0 before 1970
};

class SessionClock {
 public:
  virtual ~SessionClock() = default;
  virtual Moment now() const = 0;
  // Completes at `when`, or early when the wait is cancelled.
  virtual boost::asio::awaitable<void> wait_until(Instant when) = 0;
};

// The steady and the system clock of the machine.
SessionClock& system_clock();

}  // namespace ovindra::session
