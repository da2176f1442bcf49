#include "server/server_status.hpp"

namespace ovindra::server {

const char* state_text(ServerState state) {
  switch (state) {
    case ServerState::Connecting: return "connecting";
    case ServerState::Online: return "online";
    case ServerState::Retrying: return "retrying";
    case ServerState::Stopped: return "stopped";
  }
  return "stopped";
}

nlohmann::ordered_json to_json(const ServerStatus& status) {
  return {{"state", state_text(status.state)},
          {"address", status.address},
          {"problem", status.problem ? nlohmann::ordered_json(*status.problem) : nlohmann::ordered_json(nullptr)},
          {"retryAtMs", status.retry_at_ms ? nlohmann::ordered_json(*status.retry_at_ms) : nlohmann::ordered_json(nullptr)}};
}

}  // namespace ovindra::server
