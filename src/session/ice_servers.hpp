#pragma once
// A session's ICE servers as the session engine reads them: when their time-limited TURN
// credentials expire, when to renew them, and their form in log records (credentials hidden).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "signaling/session_values.hpp"

namespace ovindra::session {

using signaling::IceServer;

// The Unix time in seconds that a time-limited username begins with ("1767225600:alice"; a '+'
// may lead); none for any other username.
std::optional<std::uint64_t> expires(const IceServer& server);

// When to fetch fresh credentials: at four fifths of the soonest expiry's remaining time plus
// `offset`, yet at least a second before it expires; none when nothing expires or less than
// two minutes remain.
std::optional<std::chrono::steady_clock::time_point> turn_renewal_deadline(
    const std::vector<IceServer>& servers, std::chrono::seconds offset, std::chrono::steady_clock::time_point now,
    std::chrono::system_clock::time_point wall_now);

// [IceServer { urls: ["turn:…"], username: Some("…"), credential: Some("<hidden>") }, …]
std::string log_form(const std::vector<IceServer>& servers);

}  // namespace ovindra::session
