#pragma once
// A session's ICE servers as the session engine reads them: when to renew their time-limited
// TURN credentials. Log records show them in signaling::log_text's form.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "signaling/session_values.hpp"

namespace ovindra::session {

using signaling::IceServer;

// When to fetch fresh credentials: at four fifths of the soonest expiry's remaining time plus
// `offset`, yet at least a second before it expires; none when nothing expires or less than
// two minutes remain.
std::optional<std::chrono::steady_clock::time_point> turn_renewal_deadline(
    const std::vector<IceServer>& servers, std::chrono::seconds offset, std::chrono::steady_clock::time_point now,
    std::chrono::system_clock::time_point wall_now);

}  // namespace ovindra::session
