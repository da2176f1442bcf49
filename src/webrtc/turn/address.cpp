#include "webrtc/turn/address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

namespace ovindra::webrtc::turn {

IpAddress IpAddress::v4(std::array<std::uint8_t, 4> octets) {
  IpAddress address;
  address.family_ = Family::V4;
  std::copy(octets.begin(), octets.end(), address.bytes_.begin());
  return address;
}

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& octets) {
  IpAddress address;
  address.family_ = Family::V6;
  address.bytes_ = octets;
  return address;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  std::string copy(text);
  std::array<std::uint8_t, 16> bytes{};
  if (inet_pton(AF_INET, copy.c_str(), bytes.data()) == 1) return v4({bytes[0], bytes[1], bytes[2], bytes[3]});
  if (inet_pton(AF_INET6, copy.c_str(), bytes.data()) == 1) return v6(bytes);
  return std::nullopt;
}

std::span<const std::uint8_t> IpAddress::octets() const {
  return {bytes_.data(), is_v4() ? 4u : 16u};
}

std::string IpAddress::to_string() const {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(is_v4() ? AF_INET : AF_INET6, bytes_.data(), text, sizeof text);
  return text;
}

std::string SocketAddress::to_string() const {
  const auto host = ip.to_string();
  return (ip.is_v4() ? host : "[" + host + "]") + ":" + std::to_string(port);
}

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto host = text.substr(0, colon);
  const auto port_text = text.substr(colon + 1);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (error != std::errc() || end != port_text.data() + port_text.size() || port_text.empty()) return std::nullopt;
  auto ip = IpAddress::parse(host);
  if (!ip || ip->is_v4() == bracketed) return std::nullopt;
  return SocketAddress{*ip, port};
}

bool is_public_ipv4(const IpAddress& address) {
  if (!address.is_v4()) return false;
  const auto o = address.octets();
  const std::uint32_t value = (std::uint32_t{o[0]} << 24) | (std::uint32_t{o[1]} << 16) | (std::uint32_t{o[2]} << 8) | o[3];
  struct Range {
    std::uint32_t base;
    int prefix;
  };
  static constexpr Range kSpecial[] = {
      {0x00000000, 8},  {0x0A000000, 8},  {0xAC100000, 12}, {0xC0A80000, 16}, {0x64400000, 10},
      {0x7F000000, 8},  {0xA9FE0000, 16}, {0xC0000200, 24}, {0xC6336400, 24}, {0xCB007100, 24},
      {0xC6120000, 15}, {0xE0000000, 4},  {0xF0000000, 4},
  };
  return std::none_of(std::begin(kSpecial), std::end(kSpecial), [value](const Range& range) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.prefix);
    return (value & mask) == range.base;
  });
}

}  // namespace ovindra::webrtc::turn

std::size_t std::hash<ovindra::webrtc::turn::IpAddress>::operator()(
    const ovindra::webrtc::turn::IpAddress& address) const noexcept {
  std::size_t seed = static_cast<std::size_t>(address.family());
  for (const auto byte : address.octets()) seed = seed * 131 + byte;
  return seed;
}

std::size_t std::hash<ovindra::webrtc::turn::SocketAddress>::operator()(
    const ovindra::webrtc::turn::SocketAddress& address) const noexcept {
  return std::hash<ovindra::webrtc::turn::IpAddress>{}(address.ip) * 65599 + address.port;
}
