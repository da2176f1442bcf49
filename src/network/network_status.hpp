#pragma once
// The usable IPv4 addresses of this computer, as the rest of the program sees them.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace ovindra::network {

struct NetworkStatus {
  bool online = false;                     // at least one usable address
  std::vector<std::string> lan_addresses;  // sorted, no duplicates; no loopback, 0.0.0.0 or 169.254.x.x

  bool operator==(const NetworkStatus&) const = default;
};

inline nlohmann::ordered_json to_json(const NetworkStatus& status) {
  return {{"online", status.online}, {"lanAddresses", status.lan_addresses}};
}

}  // namespace ovindra::network
