#pragma once
// What a session request through the rendezvous server gives when the server opens no session,
// and what a new session announced by the server gives the host side.

#include <chrono>
#include <optional>
#include <string>

#include "device/remote_id.hpp"
#include "signaling/session_values.hpp"
#include "signaling/signal_channel.hpp"

namespace ovindra::server::sessions {

struct SessionRequestError {
  enum class Kind { offline, busy, incoming_disabled, too_many_sessions, rate_limited, unreachable, other };
  Kind kind = Kind::other;
  std::string code;  // for `other`: the server's code, or why this side failed

  // offline, busy, incomingDisabled, tooManySessions, rateLimited, unreachable, or error with
  // "the server refused the request: <code>".
  signaling::SessionEndReason end_reason() const;

  bool operator==(const SessionRequestError&) const = default;
};

// Started as a host session by the handler that the application gives the service.
struct IncomingSessionRequest {
  signaling::SignalChannel channel;                // no peer address: the session goes through the server
  std::optional<device::RemoteId> remote_id;       // absent when the server's text is no Remote ID
  std::optional<std::string> name;                 // the initiator's name, sanitised; absent when none is left
  std::chrono::milliseconds accept_timeout{30000};  // 30 s when the server names none, at most 120 s
};

}  // namespace ovindra::server::sessions
