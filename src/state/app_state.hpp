#pragma once
// The application's shared state, built once by the start-up sequence. The folders, the profile,
// the host information and the active log folder never change; everything else is reached only
// through base::lock / base::read / base::write.
//
// Lock order where several are held together: settings, then identity, then network.

#include <filesystem>
#include <optional>
#include <string>

#include "base/locks.hpp"
#include "device/host_info.hpp"
#include "device/identity.hpp"
#include "media/media_pipeline.hpp"
#include "network/network_status.hpp"
#include "storage/history/store.hpp"
#include "storage/settings/settings.hpp"

namespace ovindra::state {

struct AppState {
  AppState(std::filesystem::path data_dir, std::filesystem::path default_log_dir, std::optional<std::string> profile,
           device::HostInfo host_info, std::filesystem::path active_log_dir, device::DeviceIdentity identity,
           storage::settings::Settings settings, storage::history::HistoryStore history,
           network::NetworkStatus network)
      : data_dir(std::move(data_dir)),
        default_log_dir(std::move(default_log_dir)),
        profile(std::move(profile)),
        host_info(std::move(host_info)),
        active_log_dir(std::move(active_log_dir)),
        identity(std::move(identity)),
        settings(std::move(settings)),
        history(std::move(history)),
        network(std::move(network)) {}

  const std::filesystem::path data_dir;
  const std::filesystem::path default_log_dir;
  const std::optional<std::string> profile;
  const device::HostInfo host_info;
  const std::filesystem::path active_log_dir;  // where logging actually started

  base::RwLock<device::DeviceIdentity> identity;
  base::RwLock<storage::settings::Settings> settings;
  base::Mutex<storage::history::HistoryStore> history;
  base::RwLock<network::NetworkStatus> network;
  base::Mutex<std::optional<media::MediaPipeline>> preview;  // the running local preview; none at start
};

}  // namespace ovindra::state
