#pragma once
// The state of the connection to the rendezvous server, as the pages show it.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace ovindra::server {

enum class ServerState { Connecting, Online, Retrying, Stopped };

struct ServerStatus {
  ServerState state = ServerState::Connecting;
  std::string address;                 // the server's host, and ":" and the port when one is named
  std::optional<std::string> problem;  // for example "invalidAddress"
  std::optional<std::int64_t> retry_at_ms;

  bool operator==(const ServerStatus&) const = default;
};

const char* state_text(ServerState state);

nlohmann::ordered_json to_json(const ServerStatus& status);

}  // namespace ovindra::server
