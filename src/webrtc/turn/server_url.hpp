#pragma once
// "stun:" and "turn:"/"turns:" URLs as the rendezvous server hands them out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovindra::webrtc::turn {

struct StunServer {
  std::string host;  // a name or an IPv4 literal, not checked further
  std::uint16_t port;
  bool operator==(const StunServer&) const = default;
};

// "stun:host[:port][?query]"; the query is ignored, the port defaults to 3478.
std::optional<StunServer> parse_stun_url(std::string_view url);

enum class TurnTransport { Udp, Tcp, Tls };
const char* transport_name(TurnTransport transport);  // "udp", "tcp", "tls"

struct TurnServer {
  std::string host;
  std::uint16_t port;
  TurnTransport transport;

  // "turn:" gives udp (or tcp with transport=tcp) on 3478; "turns:" gives tls on 5349.
  static std::optional<TurnServer> parse(std::string_view url);
  bool operator==(const TurnServer&) const = default;
};

}  // namespace ovindra::webrtc::turn
