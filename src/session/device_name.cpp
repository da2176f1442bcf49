#include "session/device_name.hpp"

namespace ovindra::session {

std::string device_name(state::AppState& state) {
  if (auto settings = base::read(state.settings); settings && !(*settings)->computer_name.empty())
    return (*settings)->computer_name;
  return state.host_info.host_name;
}

Result<device::RemoteId> own_remote_id(state::AppState& state) {
  return OVINDRA_TRY(base::read(state.identity))->remote_id;
}

}  // namespace ovindra::session
