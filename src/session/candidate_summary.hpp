#pragma once
// ICE candidates shortened for log records: "relay 203.0.113.7:3478" (type, address and port).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovindra::session {

// One "candidate:" line, with or without "a="; none for any other line or one with fewer than
// eight fields.
std::optional<std::string> candidate_summary(std::string_view line);

// Of every candidate line of an SDP text or a single candidate.
std::vector<std::string> candidate_summaries(std::string_view text);

// ["host 192.168.1.20:50000", …], for a log field.
std::string log_form(const std::vector<std::string>& summaries);

}  // namespace ovindra::session
