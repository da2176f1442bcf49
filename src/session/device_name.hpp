#pragma once
// This computer's name and Remote ID as other computers are shown them.

#include <string>

#include "base/error.hpp"
#include "device/remote_id.hpp"
#include "state/app_state.hpp"

namespace ovindra::session {

// The `computerName` setting when it is set, else the system's host name (also when the
// settings cannot be read).
std::string device_name(state::AppState& state);

// Read under the identity's read lock, which is released at once.
Result<device::RemoteId> own_remote_id(state::AppState& state);

}  // namespace ovindra::session
