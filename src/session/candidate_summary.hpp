#pragma once
// Short forms of ICE candidates for log records: the type, the address and the port.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovindra::session {

// "relay 203.0.113.7:3478" for a line that, after an optional "a=", begins with "candidate:"
// and has at least eight fields; none for any other line.
std::optional<std::string> candidate_summary(std::string_view line);

// The summaries of every candidate line of a text (an SDP, or one candidate), in order.
std::vector<std::string> candidate_summaries(std::string_view text);

// The summaries as one log field, safe for one line: "host 10.0.0.2:5000, relay 203.0.113.7:3478".
std::string summaries_text(const std::vector<std::string>& summaries);

}  // namespace ovindra::session
