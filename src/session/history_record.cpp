#include "session/history_record.hpp"

#include <algorithm>

namespace ovindra::session {

using storage::history::HistoryDirection;
using storage::history::HistoryEntry;
using storage::history::HistoryOutcome;

HistoryOutcome history_outcome(EndKind kind, bool connected) {
  switch (kind) {
    case EndKind::local_ended:
    case EndKind::remote_ended: return connected ? HistoryOutcome::Completed : HistoryOutcome::Cancelled;
    case EndKind::timeout:
    case EndKind::cancelled: return HistoryOutcome::Cancelled;
    case EndKind::declined:
    case EndKind::busy:
    case EndKind::wrong_id:
    case EndKind::incompatible:
    case EndKind::incoming_disabled: return HistoryOutcome::Rejected;
    case EndKind::connection_lost:
    case EndKind::display_disconnected:
    case EndKind::terminated: return connected ? HistoryOutcome::Interrupted : HistoryOutcome::Failed;
    case EndKind::not_found:
    case EndKind::unreachable:
    case EndKind::no_direct_path:
    case EndKind::viewer_no_response:
    case EndKind::no_offer:
    case EndKind::host_start_failed:
    case EndKind::answer_failed:
    case EndKind::discovery_unavailable:
    case EndKind::offline:
    case EndKind::rate_limited:
    case EndKind::too_many_sessions:
    case EndKind::error: return HistoryOutcome::Failed;
  }
  return HistoryOutcome::Failed;
}

std::optional<HistoryEntry> history_entry(const SessionSnapshot& ended, std::int64_t now_ms) {
  if (!ended.peer.remote_id) return std::nullopt;
  const auto end = ended.end.value_or(error_end(""));
  HistoryEntry entry{.id = ended.id, .remote_id = *ended.peer.remote_id};
  entry.remote_name = ended.peer.name;
  entry.direction = ended.role == SessionRole::host ? HistoryDirection::Incoming : HistoryDirection::Outgoing;
  entry.started_at_ms = ended.connected_at_ms.value_or(ended.created_at_ms);
  entry.ended_at_ms = std::max(now_ms, entry.started_at_ms);
  entry.outcome = history_outcome(end.kind, ended.connected_at_ms.has_value());
  if (end.kind == EndKind::error) entry.error = end.message.value_or("");
  return entry;
}

}  // namespace ovindra::session
