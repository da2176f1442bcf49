#include "startup.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <iostream>

#include "app/profile.hpp"
#include "device/host_info.hpp"
#include "device/identity.hpp"
#include "device/remote_id.hpp"
#include "server/server_service.hpp"
#include "session/session_manager.hpp"
#include "state/app_state.hpp"
#include "storage/folders.hpp"
#include "storage/history/store.hpp"
#include "storage/settings/server_address.hpp"
#include "storage/settings/settings_file.hpp"
#include "utils/logging/init.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::harness {

namespace {

namespace logging = utils::logging;
constexpr std::string_view kLog = "ovindra_lib::app::bootstrap";

// Creates the folder and its missing parents with mode 0700.
Result<void> create_private_folder(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(app::AppError::io(std::error_code(errno, std::generic_category())));
  }
  return {};
}

Result<logging::LogGuard> start_logging(const storage::settings::Settings& settings,
                                        const std::filesystem::path& default_log_dir) {
  if (settings.log_dir) {
    auto guard = logging::init(*settings.log_dir);
    if (guard) return guard;
    std::cerr << "cannot use log folder " << *settings.log_dir << ": " << guard.error().text() << "\n";
  }
  return logging::init(default_log_dir);
}

std::string server_address_text(const std::string& server_url) {
  auto address = storage::settings::parse_server_url(server_url);
  return address ? address->host_port : server_url;
}

}  // namespace

Result<void> start(app::AppHandle& app, const StartOptions& options) {
  const auto profile = OVINDRA_TRY(app::profile::from_env());
  const auto folders = OVINDRA_TRY(storage::resolve_folders(storage::process_environment(), profile));
  OVINDRA_TRY(create_private_folder(folders.data_dir));
  auto loaded = OVINDRA_TRY(storage::settings::load(folders.data_dir / "settings.json"));

  auto log_guard = OVINDRA_TRY(start_logging(loaded.settings, folders.default_log_dir));
  for (const auto& warning : loaded.warnings) logging::warn(storage::settings::log_target, warning);
  logging::info(kLog, "Zelvora starting",
                {{"version", app.package().version},
                 {"profile", profile ? "\"" + *profile + "\"" : std::string("None")},
                 {"data_dir", folders.data_dir}});

  auto identity = OVINDRA_TRY(device::identity::load_or_create(folders.data_dir / "device.json"));
  const std::string server_address = server_address_text(loaded.settings.server_url);
  auto history = OVINDRA_TRY(storage::history::HistoryStore::load(folders.data_dir / "history.json"));
  const auto remote_id = device::remote_id::format(identity.remote_id);

  auto state = std::make_shared<state::AppState>(folders.data_dir, folders.default_log_dir, profile,
                                                 device::host_info::collect(), log_guard.folder(), identity,
                                                 loaded.settings, std::move(history), network::NetworkStatus{});
  logging::info(kLog, "device identity loaded", {{"remote_id", remote_id}});

  auto server = std::make_shared<server::ServerService>(app, server_address);
  auto updates = std::make_shared<update::UpdateService>(app.package().version, app.runtime());
  app.state().manage(std::make_shared<logging::LogGuard>(std::move(log_guard)));
  app.state().manage(state);
  app.state().manage(std::make_shared<session::SessionManager>(app));
  app.state().manage(server);
  app.state().manage(updates);

  server->start(app);
  if (options.update_check) updates->start(app, *options.update_check);
  return {};
}

}  // namespace ovindra::harness
