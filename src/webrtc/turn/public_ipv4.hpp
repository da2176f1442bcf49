#pragma once
// Which peer addresses a relay may be asked to reach.

#include "rtc/stun/address.hpp"

namespace ovindra::webrtc::turn {

// Whether a viewer address can be reached through a relay: IPv4 outside the special-purpose
// ranges (private, loopback, link-local, shared, documentation, benchmarking, multicast, reserved).
bool is_public_ipv4(const rtc::IpAddress& address);

}  // namespace ovindra::webrtc::turn
