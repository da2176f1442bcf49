#include "commands/history_commands.hpp"

namespace ovindra::commands {

Result<std::vector<storage::history::HistoryEntry>> list_history(state::AppState& state) {
  return OVINDRA_TRY(base::lock(state.history))->newest_first();
}

Result<void> delete_history_entry(state::AppState& state, const std::string& id) {
  const auto entry_id = storage::history::parse_entry_id(id);
  if (!entry_id) return unexpected(ovindra::base::AppError::validation(std::nullopt, "Invalid history entry id"));
  return OVINDRA_TRY(base::lock(state.history))->remove(*entry_id);
}

Result<void> clear_history(state::AppState& state) { return OVINDRA_TRY(base::lock(state.history))->clear(); }

}  // namespace ovindra::commands
