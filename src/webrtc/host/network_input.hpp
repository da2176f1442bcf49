#pragma once
// One input for the host peer from its I/O tasks: a datagram of a local UDP socket, a frame or
// the end of a TURN stream, or the report of a STUN resolution or TURN connection task.

#include <chrono>
#include <cstdint>
#include <variant>
#include <vector>

#include "rtc/stun/address.hpp"
#include "webrtc/turn/transport.hpp"

namespace ovindra::webrtc::host {

using Instant = std::chrono::steady_clock::time_point;

struct Datagram {
  std::vector<std::uint8_t> data;  // at most 2,048 bytes
  Instant received_at;
  rtc::SocketAddress source;
  rtc::SocketAddress local;  // the receiving socket's address
};

// The IPv4 addresses of the session's STUN servers, possibly none.
struct StunResolved {
  std::vector<rtc::SocketAddress> servers;
};

using NetworkInput = std::variant<Datagram, turn::transport::TurnStream, StunResolved, turn::transport::TurnUdp,
                                  turn::transport::TurnStreamConnected, turn::transport::TurnUnreachable>;

}  // namespace ovindra::webrtc::host
