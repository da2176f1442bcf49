#include "commands/settings_commands.hpp"

#include "commands/tray_labels.hpp"
#include "server/server_service.hpp"
#include "session/session_manager.hpp"
#include "storage/settings/settings_file.hpp"
#include "storage/settings/validation.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::commands {

using storage::settings::Settings;
namespace logging = utils::logging;

constexpr std::string_view kLog = "ovindra_lib::commands::settings";

Result<Settings> get_settings(ovindra::base::AppHandle& app, state::AppState& state) {
  Settings settings = *OVINDRA_TRY(base::read(state.settings));
  if (auto registered = app.autostart().is_enabled())
    settings.launch_at_startup = *registered;
  else
    logging::warn(kLog, "cannot read autostart state: " + registered.error());
  return settings;
}

Result<Settings> update_settings(ovindra::base::AppHandle& app, state::AppState& state, Settings settings) {
  const Settings next = OVINDRA_TRY(storage::settings::validate(std::move(settings)));
  const Settings previous = *OVINDRA_TRY(base::read(state.settings));

  // The stored value decides, not the entry's state, so an entry removed by hand stays removed
  // until the user switches the setting.
  if (next.launch_at_startup != previous.launch_at_startup) {
    auto changed = next.launch_at_startup ? app.autostart().enable() : app.autostart().disable();
    if (!changed) return unexpected(ovindra::base::AppError::platform("cannot change the autostart entry: " + changed.error()));
  }
  OVINDRA_TRY(storage::settings::save(state.data_dir / "settings.json", next));
  *OVINDRA_TRY(base::write(state.settings)) = next;
  logging::info(kLog, "settings updated");

  if (next.language != previous.language) ovindra::commands::tray::relabel(app, next.language);
  const bool name_changed = next.computer_name != previous.computer_name;
  if (auto server = app.state().get<server::ServerService>()) {
    if (name_changed || next.server_url != previous.server_url) server->request_reconnect();
    if (next.allow_incoming != previous.allow_incoming) server->request_incoming_setting_push();
  }
  if (auto sessions = app.state().get<session::SessionManager>(); sessions && name_changed)
    sessions->refresh_lan_advertisement();
  return next;
}

}  // namespace ovindra::commands
