/*
 * Builds the overview from settings, identity, host facts, network status and the session
 * manager's LAN status, and writes it as JSON. A failed read ends the call, so no partial overview
 * is returned.
 */
#include "commands/device_commands.hpp"

namespace ovindra::commands {

nlohmann::ordered_json to_json(const DeviceOverview& overview) {
  return {{"remoteId", overview.remote_id.plain()},
          {"remoteIdFormatted", device::remote_id::format(overview.remote_id)},
          {"remoteIdSource", overview.remote_id_source == device::RemoteIdSource::Server ? "server" : "local"},
          {"computerName", overview.computer_name},
          {"system", device::to_json(overview.system)},
          {"network", network::to_json(overview.network)},
          {"lan", session::to_json(overview.lan)}};
}

Result<DeviceOverview> get_device_overview(state::AppState& state, const session::SessionManager& sessions) {
  // Lock order: settings, then identity, then network status.
  auto settings = OVINDRA_TRY(base::read(state.settings));
  // One copy supplies both the ID and its source, so the two belong together.
  const device::DeviceIdentity identity = *OVINDRA_TRY(base::read(state.identity));
  DeviceOverview overview{.remote_id = identity.remote_id, .remote_id_source = identity.source};
  // An empty name in the settings means none was chosen, and the host name stands in.
  overview.computer_name = settings->computer_name.empty() ? state.host_info.host_name : settings->computer_name;
  overview.system = state.host_info;
  auto network = OVINDRA_TRY(base::read(state.network));
  overview.network = *network;
  overview.lan = sessions.lan_status();
  return overview;
}

Result<std::string> validate_remote_id(const std::string& input) {
  // A failed parse returns its own error; otherwise separators in the accepted input are gone from
  // the answer.
  return OVINDRA_TRY(device::remote_id::parse(input)).plain();
}

}  // namespace ovindra::commands
