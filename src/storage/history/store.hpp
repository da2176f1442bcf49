#pragma once
// history.json: the most recent finished connections, oldest first.

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "storage/history/entry.hpp"

namespace ovindra::storage::history {

inline constexpr std::string_view log_target = "ovindra_lib::storage::history";

// The file's record: {"version": 1, "entries": [...]}; both members are utils::json::required when reading.
utils::json::Json file_to_json(const std::vector<HistoryEntry>& entries);
utils::json::Decoded<std::vector<HistoryEntry>> file_from_json(const utils::json::Json& value);

// Not thread-safe on its own: the one instance lives behind the history mutex of the application
// state, and every change, the file write included, runs with that mutex held.
class HistoryStore {
 public:
  static constexpr std::size_t max_entries = 500;

  // Every stored entry, however many; none when the file is missing or undecodable (moved aside).
  static Result<HistoryStore> load(std::filesystem::path file);

  // Keeps at most the newest `max_entries`. The entry stays in memory even when the save fails.
  Result<void> add(HistoryEntry entry);
  // Removes every entry with this id; a validation error without a key when there is none.
  Result<void> remove(const boost::uuids::uuid& id);
  Result<void> clear();
  std::vector<HistoryEntry> newest_first() const;

  const std::filesystem::path& file() const { return file_; }

 private:
  HistoryStore(std::filesystem::path file, std::vector<HistoryEntry> entries)
      : file_(std::move(file)), entries_(std::move(entries)) {}
  Result<void> save() const;

  std::filesystem::path file_;
  std::vector<HistoryEntry> entries_;
};

}  // namespace ovindra::storage::history
