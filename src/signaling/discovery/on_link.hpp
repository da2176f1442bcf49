#pragma once
// The IPv4 addresses of one interface, and whether a sender is on that interface's link.
// Multicast DNS is link-local (RFC 6762 section 11): a query from a sender on none of the
// interface's subnets has been routed or forged, and gets no answer of any kind.

#include <cstdint>
#include <vector>

namespace ovindra::signaling::discovery {

// An IPv4 address of an interface with its netmask, in host byte order.
struct InterfaceAddress {
  std::uint32_t address = 0;
  std::uint32_t netmask = 0;
  bool operator==(const InterfaceAddress&) const = default;
};

// True when `source` lies in the subnet of one of the interface's addresses; an address without
// a netmask names no subnet.
bool on_link(const std::vector<InterfaceAddress>& interface, std::uint32_t source);

// The interface's addresses without their netmasks.
std::vector<std::uint32_t> addresses_of(const std::vector<InterfaceAddress>& interface);

}  // namespace ovindra::signaling::discovery
