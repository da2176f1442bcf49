#include "storage/history/entry.hpp"

#include <boost/uuid/uuid_io.hpp>

#include "utils/json/json_fields.hpp"

namespace ovindra::storage::history {

namespace {

utils::json::Json optional_text(const std::optional<std::string>& text) { return text ? utils::json::Json(*text) : utils::json::Json(nullptr); }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<boost::uuids::uuid> parse_entry_id(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  } else if (text.size() == 45 && starts_with_ignoring_case(text, "urn:uuid:")) {
    text.remove_prefix(9);
  }
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return std::nullopt;
  boost::uuids::uuid id{};
  std::size_t at = 0;
  for (std::size_t byte = 0; byte < 16; ++byte) {
    if (hyphenated && (at == 8 || at == 13 || at == 18 || at == 23)) {
      if (text[at] != '-') return std::nullopt;
      ++at;
    }
    const int high = hex_value(text[at]), low = hex_value(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id.data[byte] = static_cast<std::uint8_t>(high << 4 | low);
    at += 2;
  }
  return id;
}

utils::json::Json to_json(const HistoryEntry& entry) {
  return {{"id", boost::uuids::to_string(entry.id)},
          {"remoteId", entry.remote_id},
          {"remoteName", optional_text(entry.remote_name)},
          {"direction", direction_texts[static_cast<std::size_t>(entry.direction)]},
          {"startedAtMs", entry.started_at_ms},
          {"endedAtMs", entry.ended_at_ms},
          {"outcome", outcome_texts[static_cast<std::size_t>(entry.outcome)]},
          {"error", optional_text(entry.error)}};
}

utils::json::Decoded<HistoryEntry> entry_from_json(const utils::json::Json& value, std::string where) {
  const auto fields = OVINDRA_TRY(utils::json::JsonFields::of(value, std::move(where)));
  const auto id_text = OVINDRA_TRY(utils::json::required(fields.string("id"), fields, "id"));
  const auto id = parse_entry_id(id_text);
  if (!id) return unexpected(fields.problem("id", "not a UUID"));
  const auto remote_id =
      OVINDRA_TRY(utils::json::required(fields.parsed("remoteId", device::remote_id::from_json<utils::json::Json>), fields, "remoteId"));

  HistoryEntry entry{.id = *id, .remote_id = remote_id};
  entry.remote_name = OVINDRA_TRY(fields.string("remoteName", utils::json::JsonFields::Null::absent));
  entry.direction =
      static_cast<HistoryDirection>(OVINDRA_TRY(utils::json::required(fields.one_of("direction", direction_texts), fields, "direction")));
  entry.started_at_ms = OVINDRA_TRY(utils::json::required(fields.signed_integer("startedAtMs"), fields, "startedAtMs"));
  entry.ended_at_ms = OVINDRA_TRY(utils::json::required(fields.signed_integer("endedAtMs"), fields, "endedAtMs"));
  entry.outcome =
      static_cast<HistoryOutcome>(OVINDRA_TRY(utils::json::required(fields.one_of("outcome", outcome_texts), fields, "outcome")));
  entry.error = OVINDRA_TRY(fields.string("error", utils::json::JsonFields::Null::absent));
  return entry;
}

}  // namespace ovindra::storage::history
