#include "signaling/discovery/lan_peer.hpp"

#include <algorithm>

#include "device/display_name.hpp"

namespace ovindra::signaling::discovery {

namespace asio = boost::asio;

std::optional<LanPeer> peer_from_service(const ResolvedService& service, device::RemoteId wanted) {
  if (txt_value(service.txt, "id") != wanted.plain()) return std::nullopt;
  std::vector<asio::ip::tcp::endpoint> addresses;
  for (std::uint32_t address : service.addresses) {
    if (address == 0 || (address >> 16) == 0xA9FE) continue;
    addresses.emplace_back(asio::ip::address_v4(address), service.port);
  }
  if (addresses.empty()) return std::nullopt;
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  std::optional<std::string> name;
  if (auto advertised = txt_value(service.txt, "name")) name = device::sanitize_display_name(*advertised);
  return LanPeer{wanted, std::move(name), std::move(addresses)};
}

std::vector<asio::ip::address> duplicate_addresses(const std::vector<std::vector<std::uint32_t>>& lists,
                                                   std::span<const asio::ip::address> own) {
  std::vector<asio::ip::address> found;
  for (const auto& list : lists) {
    const bool ours = std::any_of(list.begin(), list.end(), [&](std::uint32_t address) {
      return std::find(own.begin(), own.end(), asio::ip::address(asio::ip::address_v4(address))) != own.end();
    });
    if (ours) continue;
    for (std::uint32_t address : list) {
      if (address == 0 || (address >> 24) == 127) continue;
      found.emplace_back(asio::ip::address_v4(address));
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

}  // namespace ovindra::signaling::discovery
