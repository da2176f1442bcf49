#include "webrtc/host/turn_servers.hpp"

#include <algorithm>

namespace ovindra::webrtc::host {

std::optional<TurnServers> turn_servers(const std::vector<signaling::IceServer>& ice_servers) {
  for (const auto& entry : ice_servers) {
    if (!entry.username || !entry.credential) continue;
    TurnServers found{*entry.username, *entry.credential, {}};
    for (const auto& url : entry.urls) {
      const auto server = turn::TurnServer::parse(url);
      if (!server) continue;
      const bool have_transport = std::any_of(found.servers.begin(), found.servers.end(),
                                              [&](const auto& kept) { return kept.transport == server->transport; });
      if (!have_transport) found.servers.push_back(*server);
    }
    if (!found.servers.empty()) return found;
  }
  return std::nullopt;
}

}  // namespace ovindra::webrtc::host
