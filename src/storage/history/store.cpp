#include "storage/history/store.hpp"

#include <algorithm>
#include <limits>

#include "utils/json/json_fields.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::storage::history {

utils::json::Json file_to_json(const std::vector<HistoryEntry>& entries) {
  utils::json::Json list = utils::json::Json::array();
  for (const auto& entry : entries) list.push_back(to_json(entry));
  return {{"version", 1}, {"entries", std::move(list)}};
}

utils::json::Decoded<std::vector<HistoryEntry>> file_from_json(const utils::json::Json& value) {
  const auto fields = OVINDRA_TRY(utils::json::JsonFields::of(value));
  OVINDRA_TRY(utils::json::required(fields.unsigned_integer("version", std::numeric_limits<std::uint32_t>::max()), fields, "version"));
  const utils::json::Json* list = fields.find("entries");
  if (list == nullptr) return unexpected(fields.problem("entries", "missing"));
  if (!list->is_array()) return unexpected(fields.problem("entries", "expected an array"));
  std::vector<HistoryEntry> entries;
  entries.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i)
    entries.push_back(OVINDRA_TRY(entry_from_json((*list)[i], "entries[" + std::to_string(i) + "]")));
  return entries;
}

Result<HistoryStore> HistoryStore::load(std::filesystem::path file) {
  auto outcome = OVINDRA_TRY(utils::json::load_json_file<std::vector<HistoryEntry>>(file, file_from_json));
  std::vector<HistoryEntry> entries;
  if (auto* loaded = std::get_if<utils::json::Loaded<std::vector<HistoryEntry>>>(&outcome)) {
    entries = std::move(loaded->value);
  } else if (auto* corrupt = std::get_if<utils::json::Corrupt>(&outcome)) {
    utils::logging::warn(log_target, "history file was corrupted (" + corrupt->error + "); moved to " +
                                         corrupt->moved_to.string());
  }
  return HistoryStore(std::move(file), std::move(entries));
}

Result<void> HistoryStore::add(HistoryEntry entry) {
  entries_.push_back(std::move(entry));
  if (entries_.size() > max_entries)
    entries_.erase(entries_.begin(), entries_.end() - static_cast<std::ptrdiff_t>(max_entries));
  return save();
}

Result<void> HistoryStore::remove(const boost::uuids::uuid& id) {
  const auto removed = std::erase_if(entries_, [&](const HistoryEntry& entry) { return entry.id == id; });
  if (removed == 0) return unexpected(base::AppError::validation(std::nullopt, "History entry not found"));
  return save();
}

Result<void> HistoryStore::clear() {
  entries_.clear();
  return save();
}

std::vector<HistoryEntry> HistoryStore::newest_first() const { return {entries_.rbegin(), entries_.rend()}; }

Result<void> HistoryStore::save() const { return utils::json::save_json_file(file_, file_to_json(entries_)); }

}  // namespace ovindra::storage::history
