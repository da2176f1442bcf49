#pragma once
// What a look-up on the local network makes of the services it resolved.

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/remote_id.hpp"
#include "signaling/discovery/browse_cache.hpp"

namespace ovindra::signaling::discovery {

// A computer found on the LAN. Used inside the program only.
struct LanPeer {
  device::RemoteId remote_id;
  std::optional<std::string> name;                      // cleaned for display
  std::vector<boost::asio::ip::tcp::endpoint> addresses;  // usable IPv4, ascending, never empty
};

// The peer when the service's TXT "id" is exactly the wanted nine digits and it has a usable
// address (neither 0.0.0.0 nor 169.254.0.0/16).
std::optional<LanPeer> peer_from_service(const ResolvedService& service, device::RemoteId wanted);

// The addresses at which others advertise this computer's ID: a list that holds one of our own
// addresses is our own record; loopback and 0.0.0.0 are never reported. Ascending, no duplicates.
std::vector<boost::asio::ip::address> duplicate_addresses(const std::vector<std::vector<std::uint32_t>>& lists,
                                                          std::span<const boost::asio::ip::address> own);

}  // namespace ovindra::signaling::discovery
