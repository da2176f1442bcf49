#include "app/network_watcher.hpp"

#include <memory>

#include "network/status_watcher.hpp"
#include "state/app_state.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::app {

void spawn_network_watcher(base::AppHandle& app, std::chrono::milliseconds period) {
  auto app_state = app.state().get<state::AppState>();
  if (!app_state) {
    utils::logging::error("ovindra_lib::network::status", "network status update failed: the application state is not registered");
    return;
  }
  network::spawn_status_watcher({.runtime = app.runtime(),
                        .blocking = app.blocking_pool(),
                        .stored = std::shared_ptr<base::RwLock<network::NetworkStatus>>(app_state, &app_state->network),
                        .emit = [&app](std::string_view event, const nlohmann::ordered_json& payload) {
                          return app.emit(event, payload);
                        },
                        .period = period});
}

}  // namespace ovindra::app
