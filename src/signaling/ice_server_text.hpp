#pragma once
// What a log line may show of an ICE server: its URLs, the expiry its user name announces, and
// whether it has a credential. The user name and the credential themselves never appear.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "signaling/session_values.hpp"

namespace ovindra::signaling {

// Time-limited TURN user names start with the expiry: the digits before the first ':', with an
// optional '+'; none when that part is no unsigned 64-bit number.
std::optional<std::uint64_t> expires(const IceServer& server);

// IceServer { urls: ["turn:…"], expires: Some(42), credential: Some("<redacted>") }
std::string log_text(const IceServer& server);
// The servers' texts in a list: [IceServer { … }, IceServer { … }]
std::string log_text(const std::vector<IceServer>& servers);

}  // namespace ovindra::signaling
