#pragma once
// The rules a session applies to its ICE servers: when their TURN credentials run out and are
// to be renewed, and how they are written in log records.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session/session_clock.hpp"
#include "signaling/session_values.hpp"

namespace ovindra::session {

using signaling::IceServer;

// The expiry of a time-limited TURN username, in Unix seconds: the number, with an optional
// '+', before its first ':'. None when the username carries none.
std::optional<std::int64_t> expires(const IceServer& server);

// When to ask for fresh credentials: 80 % into the time left before the earliest expiry, plus
// `offset`. None when nothing expires, or when fewer than 120 s are left.
std::optional<Instant> turn_renewal_deadline(const std::vector<IceServer>& servers, std::chrono::seconds offset,
                                             Moment now);

// The addresses and usernames, safe for one log line; a credential is only ever "hidden".
std::string ice_servers_text(const std::vector<IceServer>& servers);

}  // namespace ovindra::session
