#pragma once
// One finished connection as the history keeps it.

#include <boost/uuid/uuid.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device/remote_id.hpp"
#include "utils/json/json_store.hpp"

namespace ovindra::storage::history {

enum class HistoryDirection { Outgoing, Incoming };
enum class HistoryOutcome { Completed, Rejected, Failed, Cancelled, Interrupted };

inline constexpr std::array<std::string_view, 2> direction_texts = {"outgoing", "incoming"};
inline constexpr std::array<std::string_view, 5> outcome_texts = {"completed", "rejected", "failed", "cancelled",
                                                                 "interrupted"};

struct HistoryEntry {
  boost::uuids::uuid id{};
  device::RemoteId remote_id;
  std::optional<std::string> remote_name;
  HistoryDirection direction = HistoryDirection::Outgoing;
  std::int64_t started_at_ms = 0;
  std::int64_t ended_at_ms = 0;
  HistoryOutcome outcome = HistoryOutcome::Completed;
  std::optional<std::string> error;

  bool operator==(const HistoryEntry&) const = default;
};

// All eight members, the id in lower-case hyphenated form, absent texts as null.
utils::json::Json to_json(const HistoryEntry& entry);
// `remoteName` and `error` may be absent or null; `where` names the entry in error texts.
utils::json::Decoded<HistoryEntry> entry_from_json(const utils::json::Json& value, std::string where);

// The usual UUID texts in either letter case: 32 hex digits, the hyphenated form, that form in
// braces or after "urn:uuid:".
std::optional<boost::uuids::uuid> parse_entry_id(std::string_view text);

}  // namespace ovindra::storage::history
