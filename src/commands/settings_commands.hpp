#pragma once
// The settings commands: the only way the settings change while the program runs.

#include "base/app_handle.hpp"
#include "base/error.hpp"
#include "state/app_state.hpp"
#include "storage/settings/settings.hpp"

namespace ovindra::commands {

// The stored record, with `launchAtStartup` as the autostart entry says.
Result<storage::settings::Settings> get_settings(ovindra::base::AppHandle& app, state::AppState& state);

// Validates, keeps the autostart entry in step, writes settings.json, replaces the record and
// tells the tray, the rendezvous service and the LAN advertisement what changed.
Result<storage::settings::Settings> update_settings(ovindra::base::AppHandle& app, state::AppState& state,
                                                    storage::settings::Settings settings);

}  // namespace ovindra::commands
