#pragma once
// The TURN servers of a session's ICE server list, and the credentials to use with them.

#include <optional>
#include <string>
#include <vector>

#include "signaling/session_values.hpp"
#include "webrtc/turn/server_url.hpp"

namespace ovindra::webrtc::host {

struct TurnServers {
  std::string username;
  std::string credential;
  std::vector<turn::TurnServer> servers;  // at most one per transport
};

// From the first entry with a username and a credential that names at least one usable TURN
// URL: its credentials and the first server of each transport among its URLs.
std::optional<TurnServers> turn_servers(const std::vector<signaling::IceServer>& ice_servers);

}  // namespace ovindra::webrtc::host
