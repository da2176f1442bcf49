#include "session/device_name.hpp"

namespace ovindra::session {

std::string device_name(state::AppState& state) {
  if (auto settings = base::read(state.settings); settings && !(*settings)->computer_name.empty())
    return (*settings)->computer_name;
  return state.host_info.host_name;
}

}  // namespace ovindra::session
