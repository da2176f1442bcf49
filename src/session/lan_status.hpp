#pragma once
// The LAN request listener's state, shown on the home page.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovindra::session {

struct LanStatus {
  std::optional<std::uint16_t> port;  // absent while the listener does not listen
  bool discoverable = false;
  std::optional<std::string> error;
  std::vector<std::string> duplicate_id_at;

  bool operator==(const LanStatus&) const = default;
};

inline nlohmann::ordered_json to_json(const LanStatus& status) {
  return {{"port", status.port ? nlohmann::ordered_json(*status.port) : nlohmann::ordered_json(nullptr)},
          {"discoverable", status.discoverable},
          {"error", status.error ? nlohmann::ordered_json(*status.error) : nlohmann::ordered_json(nullptr)},
          {"duplicateIdAt", status.duplicate_id_at}};
}

}  // namespace ovindra::session
