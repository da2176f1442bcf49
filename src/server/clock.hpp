#pragma once
// The clocks of the rendezvous service with their timers. They are given to it, so that tests run
// its deadlines (the session request, the handshake, heartbeats, silence, the back-off) in
// simulated time.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

namespace ovindra::server {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Milliseconds since the Unix epoch, 0 before 1970.
  virtual std::int64_t wall_ms() const = 0;
  // Returns at the deadline, at once when it has passed; a waiter may be abandoned at any time.
  virtual boost::asio::awaitable<void> sleep_until(TimePoint deadline) = 0;
};

// The steady clock, the system's wall clock and the runtime's timers.
std::shared_ptr<Clock> system_clock();

}  // namespace ovindra::server
