#pragma once
// The decisions of the connection run's sign-in and handshake, apart from its I/O: what an
// account error, "auth.required", "auth.failed" and "device.registered" mean for the run.

#include <chrono>
#include <optional>

#include "server/api/api_error.hpp"
#include "server/messages/envelope.hpp"
#include "server/messages/payloads.hpp"
#include "server/server_status.hpp"

namespace ovindra::server::connection {

// The end of a run whose sign-in before connecting failed.
RunOutcome sign_in_outcome(const api::AccountError& error);

// None: the server speaks version 1 (or names no versions; an unreadable payload names none).
// Otherwise the run stops, and the error is logged.
std::optional<RunOutcome> refuse_versions(const messages::Incoming& auth_required);

struct SignInRefused {
  RunOutcome outcome;
  bool forget_token = false;  // the server refused the token itself: the next run refreshes first
};
// "auth.failed", with the warning logged.
SignInRefused sign_in_refused(const messages::Incoming& auth_failed);

struct Timing {
  std::chrono::milliseconds heartbeat;  // the interval the server asks for, within 1 s to 60 s
  std::chrono::milliseconds silence;    // the timeout it names, within 5 s to 300 s
};
Timing timing(const messages::Registered& registered);

// When to send heartbeats and when the server's silence ends the run. The first heartbeat is one
// period after registration; one that is sent late moves the ones after it back (no catching up).
class Liveness {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  Liveness(Timing timing, TimePoint registered_at) : timing_(timing), next_heartbeat_(registered_at + timing.heartbeat) {}

  bool heartbeat_due(TimePoint now) const { return now >= next_heartbeat_; }
  void heartbeat_sent(TimePoint now) { next_heartbeat_ = now + timing_.heartbeat; }
  bool silent(TimePoint now, TimePoint last_heard) const { return now >= last_heard + timing_.silence; }
  // The next moment one of the two can happen.
  TimePoint next_wake(TimePoint last_heard) const { return std::min(next_heartbeat_, last_heard + timing_.silence); }
  const Timing& timing() const { return timing_; }

 private:
  Timing timing_;
  TimePoint next_heartbeat_;
};

}  // namespace ovindra::server::connection
