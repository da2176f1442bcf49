#include "app/bootstrap.hpp"

#include <algorithm>
#include <iostream>

#include "app/network_watcher.hpp"
#include "app/profile.hpp"
#include "app/rendezvous.hpp"
#include "device/host_info.hpp"
#include "device/identity.hpp"
#include "device/remote_id.hpp"
#include "network/status.hpp"
#include "server/server_service.hpp"
#include "session/listener/lan_listener.hpp"
#include "session/session_manager.hpp"
#include "signaling/discovery/lan_discovery.hpp"
#include "state/app_state.hpp"
#include "storage/folders.hpp"
#include "storage/history/store.hpp"
#include "storage/settings/settings_file.hpp"
#include "utils/logging/init.hpp"
#include "utils/logging/log.hpp"
#include "utils/logging/private_folder.hpp"

namespace ovindra::app::bootstrap {

namespace {

namespace logging = utils::logging;
constexpr std::string_view kLog = "ovindra_lib::app::bootstrap";

// A configured folder that cannot be used falls back to the default one.
Result<logging::LogGuard> start_logging(const storage::settings::Settings& settings,
                                        const std::filesystem::path& default_log_dir) {
  if (settings.log_dir) {
    auto guard = logging::init(*settings.log_dir);
    if (guard) return guard;
    std::cerr << "cannot use log folder " << *settings.log_dir << ": " << guard.error().text() << "\n";
  }
  return logging::init(default_log_dir);
}

}  // namespace

void on_exit(base::AppHandle& app) {
  if (const auto server = app.state().get<server::ServerService>()) server->stop();
  const auto sessions = app.state().get<session::SessionManager>();
  if (!sessions) return;
  auto discovery = sessions->discovery();
  if (discovery && *discovery) (*discovery)->shutdown();
}

bool started_by_autostart(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), "--autostart") != arguments.end();
}

Result<void> setup(base::AppHandle& app, const Options& options) {
  const auto profile = OVINDRA_TRY(profile::from_env());
  const auto folders = OVINDRA_TRY(storage::resolve_folders(storage::process_environment(), profile));
  OVINDRA_TRY(logging::create_private_folders(folders.data_dir));
  auto loaded = OVINDRA_TRY(storage::settings::load(folders.data_dir / "settings.json"));

  auto log_guard = OVINDRA_TRY(start_logging(loaded.settings, folders.default_log_dir));
  // The settings loader ran before logging did; its warnings are written now.
  for (const auto& warning : loaded.warnings) logging::warn(storage::settings::log_target, warning);
  logging::info(kLog, "Zelvora starting",
                {{"version", app.package().version},
                 {"profile", profile ? "\"" + *profile + "\"" : std::string("None")},
                 {"data_dir", folders.data_dir}});

  auto identity = OVINDRA_TRY(device::identity::load_or_create(folders.data_dir / "device.json"));
  auto credentials = open_credential_store(folders.data_dir);
  adopt_stored_remote_id(app, credentials, loaded.settings.server_url, identity, folders.data_dir);
  auto history = OVINDRA_TRY(storage::history::HistoryStore::load(folders.data_dir / "history.json"));
  const bool stay_in_tray = loaded.settings.start_minimized && started_by_autostart(options.arguments);

  const auto remote_id = device::remote_id::format(identity.remote_id);
  auto state = std::make_shared<state::AppState>(folders.data_dir, folders.default_log_dir, profile,
                                                 device::host_info::collect(), log_guard.folder(), identity,
                                                 loaded.settings, std::move(history), network::read_status());
  logging::info(kLog, "device identity loaded", {{"remote_id", remote_id}});

  auto server = make_server_service(app, state, std::move(credentials));
  auto updates = std::make_shared<update::UpdateService>(app.package().version, app.runtime());
  app.state().manage(std::make_shared<logging::LogGuard>(std::move(log_guard)));
  app.state().manage(state);
  app.state().manage(std::make_shared<session::SessionManager>(app));
  app.state().manage(server);
  app.state().manage(updates);

  if (options.build_tray) OVINDRA_TRY(options.build_tray());

  spawn_network_watcher(app);
  if (options.lan_listener) session::listener::start(app);
  server->start();
  if (options.update_check) updates->start(app, *options.update_check);

  if (stay_in_tray && options.can_stay_in_tray) {
    logging::info(kLog, "started by the desktop autostart; staying in tray");
  } else {
    app.show_main_window();
  }
  return {};
}

}  // namespace ovindra::app::bootstrap
