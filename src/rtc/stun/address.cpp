/*
 * Converts IP and socket addresses between bytes and text and hashes them for use as map keys.
 * IPv4 and IPv6 share one 16-byte array, with the family telling how much of it counts, and the
 * socket address functions build on the IP ones.
 */
#include "rtc/stun/address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

namespace ovindra::rtc::stun {

IpAddress IpAddress::v4(std::array<std::uint8_t, 4> octets) {
  IpAddress address;
  address.family_ = Family::V4;
  // The other twelve bytes stay zero, so the defaulted comparison, which looks at the whole array,
  // treats equal IPv4 addresses as equal.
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
  // inet_pton needs a terminating NUL, which a string_view does not promise.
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
  // The last colon is the separator, as an IPv6 host has colons of its own.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto host = text.substr(0, colon);
  const auto port_text = text.substr(colon + 1);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The end check refuses "80x"; "65536" already fails as out of range for 16 bits.
  if (error != std::errc() || end != port_text.data() + port_text.size() || port_text.empty()) return std::nullopt;
  auto ip = IpAddress::parse(host);
  if (!ip || ip->is_v4() == bracketed) return std::nullopt;
  return SocketAddress{*ip, port};
}

}  // namespace ovindra::rtc::stun

std::size_t std::hash<ovindra::rtc::stun::IpAddress>::operator()(
    const ovindra::rtc::stun::IpAddress& address) const noexcept {
  std::size_t seed = static_cast<std::size_t>(address.family());
  for (const auto byte : address.octets()) seed = seed * 131 + byte;
  return seed;
}

std::size_t std::hash<ovindra::rtc::stun::SocketAddress>::operator()(
    const ovindra::rtc::stun::SocketAddress& address) const noexcept {
  // For one IP, different ports give different hashes.
  return std::hash<ovindra::rtc::stun::IpAddress>{}(address.ip) * 65599 + address.port;
}
