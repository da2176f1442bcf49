#include "signaling/discovery/on_link.hpp"

#include <algorithm>

namespace ovindra::signaling::discovery {

bool on_link(const std::vector<InterfaceAddress>& interface, std::uint32_t source) {
  return std::any_of(interface.begin(), interface.end(), [&](const InterfaceAddress& own) {
    return own.netmask != 0 && (own.address & own.netmask) == (source & own.netmask);
  });
}

std::vector<std::uint32_t> addresses_of(const std::vector<InterfaceAddress>& interface) {
  std::vector<std::uint32_t> addresses;
  for (const InterfaceAddress& own : interface) addresses.push_back(own.address);
  return addresses;
}

}  // namespace ovindra::signaling::discovery
