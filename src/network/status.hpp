#pragma once
// Reading this computer's usable IPv4 addresses from the operating system.

#include <cstdint>
#include <span>

#include "network/network_status.hpp"

namespace ovindra::network {

// Builds the status from raw IPv4 addresses (host byte order): drops loopback, 0.0.0.0 and
// link-local, writes dotted decimal, sorts by text and removes duplicates.
NetworkStatus status_from_addresses(std::span<const std::uint32_t> ipv4_host_order);

// Never fails: an enumeration failure is logged and gives the offline status. Blocks.
NetworkStatus read_status();

}  // namespace ovindra::network
