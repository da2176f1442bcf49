#pragma once
// The connection history's commands.

#include <string>
#include <vector>

#include "base/error.hpp"
#include "state/app_state.hpp"

namespace ovindra::commands {

// Newest first.
Result<std::vector<storage::history::HistoryEntry>> list_history(state::AppState& state);

// `id` in any UUID text form; "Invalid history entry id" otherwise.
Result<void> delete_history_entry(state::AppState& state, const std::string& id);

Result<void> clear_history(state::AppState& state);

}  // namespace ovindra::commands
