/*
 * Parses STUN and TURN URLs into host, port and transport without resolving anything. Both parsers
 * strip the scheme, cut off the query and share one host and port splitter; only the TURN parser
 * reads the query, to choose the transport. Whatever does not fit gives an empty result.
 */
#include "webrtc/turn/server_url.hpp"

#include <algorithm>
#include <cctype>

namespace ovindra::webrtc::turn {
namespace {

// A decimal port that may carry a leading "+".
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // At most five digits keeps the sum at 99999 or less, so it cannot overflow before the range
  // test.
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The host is a view into the caller's URL, so it must be copied before that text goes away.
struct HostPort {
  std::string_view host;
  std::uint16_t port;
};

// "host" or "host:port", split at the last colon; bracketed IPv6 literals are not supported.
std::optional<HostPort> split_host_port(std::string_view rest, std::uint16_t default_port) {
  if (rest.empty() || rest.front() == '[') return std::nullopt;
  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) return HostPort{rest, default_port};
  // A colon with nothing after it is refused; it does not fall back to the default port.
  const auto port = parse_port(rest.substr(colon + 1));
  if (!port) return std::nullopt;
  return HostPort{rest.substr(0, colon), *port};
}

std::string lower(std::string_view text) {
  std::string out(text);
  // Takes unsigned char because tolower is undefined for negative values.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::optional<StunServer> parse_stun_url(std::string_view url) {
  constexpr std::string_view kScheme = "stun:";
  if (url.size() <= kScheme.size() || !url.starts_with(kScheme)) return std::nullopt;
  auto rest = url.substr(kScheme.size());
  // Without a query, find gives npos and substr keeps the whole rest.
  rest = rest.substr(0, rest.find('?'));
  const auto parts = split_host_port(rest, 3478);
  if (!parts) return std::nullopt;
  return StunServer{std::string(parts->host), parts->port};
}

const char* transport_name(TurnTransport transport) {
  switch (transport) {
    case TurnTransport::Udp: return "udp";
    case TurnTransport::Tcp: return "tcp";
    case TurnTransport::Tls: return "tls";
  }
  return "?";
}

// The scheme must be lower case, while the transport value may be in any case.
std::optional<TurnServer> TurnServer::parse(std::string_view url) {
  bool secure = false;
  if (url.starts_with("turns:")) {
    secure = true;
    url.remove_prefix(6);
  } else if (url.starts_with("turn:")) {
    url.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  const auto question = url.find('?');
  const auto rest = url.substr(0, question);
  auto transport = secure ? TurnTransport::Tls : TurnTransport::Udp;
  if (question != std::string_view::npos) {
    auto query = url.substr(question + 1);
    while (true) {
      const auto amp = query.find('&');
      const auto piece = query.substr(0, amp);
      if (piece.starts_with("transport=")) {
        const auto value = lower(piece.substr(10));
        // With "turns:", tcp means TLS over TCP, and udp is refused like any unknown value.
        if (secure && value == "tcp") transport = TurnTransport::Tls;
        else if (!secure && value == "udp") transport = TurnTransport::Udp;
        else if (!secure && value == "tcp") transport = TurnTransport::Tcp;
        else return std::nullopt;
        // The first transport parameter decides; later ones are not read. Other parameters before
        // it are skipped.
        break;
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  const auto parts = split_host_port(rest, secure ? 5349 : 3478);
  if (!parts || parts->host.empty()) return std::nullopt;
  return TurnServer{std::string(parts->host), parts->port, transport};
}

}  // namespace ovindra::webrtc::turn
