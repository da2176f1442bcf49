#pragma once
// This computer's name as other computers are shown it.

#include <string>

#include "state/app_state.hpp"

namespace ovindra::session {

// The `computerName` setting when it is set, else the system's host name (also when the
// settings cannot be read).
std::string device_name(state::AppState& state);

}  // namespace ovindra::session
