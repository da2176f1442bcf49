#pragma once
// What the connection history keeps of an ended session.

#include <cstdint>
#include <optional>

#include "session/session_record.hpp"
#include "storage/history/entry.hpp"

namespace ovindra::session {

storage::history::HistoryOutcome history_outcome(EndKind kind, bool connected);

// None when the other computer's Remote ID was never learned. `now_ms` earlier than the start
// (a clock set back) ends the entry at its start.
std::optional<storage::history::HistoryEntry> history_entry(const SessionSnapshot& ended, std::int64_t now_ms);

}  // namespace ovindra::session
