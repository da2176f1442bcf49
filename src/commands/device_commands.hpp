#pragma once
// What this computer is, for the home page, and the Remote ID check offered to the pages.

#include <nlohmann/json.hpp>

#include <string>

#include "base/error.hpp"
#include "device/host_info.hpp"
#include "device/identity.hpp"
#include "network/network_status.hpp"
#include "session/session_manager.hpp"
#include "state/app_state.hpp"

namespace ovindra::commands {

struct DeviceOverview {
  device::RemoteId remote_id;
  device::RemoteIdSource remote_id_source = device::RemoteIdSource::Local;
  std::string computer_name;
  device::HostInfo system;
  network::NetworkStatus network;
  session::LanStatus lan;
};

nlohmann::ordered_json to_json(const DeviceOverview& overview);

Result<DeviceOverview> get_device_overview(state::AppState& state, const session::SessionManager& sessions);

// The ID's nine digits without separators.
Result<std::string> validate_remote_id(const std::string& input);

}  // namespace ovindra::commands
