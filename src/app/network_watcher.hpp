#pragma once
// The network-status watcher of the running application: its runtime, its blocking pool, the
// status in its state and its events.

#include <chrono>

#include "base/app_handle.hpp"

namespace ovindra::app {

void spawn_network_watcher(base::AppHandle& app, std::chrono::milliseconds period = std::chrono::seconds(3));

}  // namespace ovindra::app
