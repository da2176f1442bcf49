#include "network/status.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/error.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::network {

namespace {

constexpr std::string_view kTarget = "ovindra_lib::network::status";

bool usable(std::uint32_t address) {
  const bool loopback = (address >> 24) == 127;
  const bool link_local = (address >> 16) == 0xA9FE;
  return address != 0 && !loopback && !link_local;
}

std::string dotted(std::uint32_t address) {
  return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
         std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

}  // namespace

NetworkStatus status_from_addresses(std::span<const std::uint32_t> ipv4_host_order) {
  NetworkStatus status;
  for (std::uint32_t address : ipv4_host_order) {
    if (usable(address)) status.lan_addresses.push_back(dotted(address));
  }
  std::sort(status.lan_addresses.begin(), status.lan_addresses.end());
  status.lan_addresses.erase(std::unique(status.lan_addresses.begin(), status.lan_addresses.end()),
                             status.lan_addresses.end());
  status.online = !status.lan_addresses.empty();
  return status;
}

NetworkStatus read_status() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    utils::logging::warn(kTarget,
                          "cannot enumerate network interfaces: " + base::errno_text(errno));
    return {};
  }
  std::vector<std::uint32_t> addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    addresses.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr));
  }
  freeifaddrs(list);
  return status_from_addresses(addresses);
}

}  // namespace ovindra::network
