#pragma once
// IP and socket addresses as STUN carries them: plain values, no socket types.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ovindra::rtc::stun {

class IpAddress {
 public:
  enum class Family : std::uint8_t { V4 = 1, V6 = 2 };  // the STUN family codes

  static IpAddress v4(std::array<std::uint8_t, 4> octets);
  static IpAddress v6(const std::array<std::uint8_t, 16>& octets);
  // Dotted IPv4 or textual IPv6; nothing for anything else.
  static std::optional<IpAddress> parse(std::string_view text);

  Family family() const { return family_; }
  bool is_v4() const { return family_ == Family::V4; }
  // 4 or 16 bytes, network order.
  std::span<const std::uint8_t> octets() const;
  std::string to_string() const;

  auto operator<=>(const IpAddress&) const = default;

 private:
  Family family_ = Family::V4;
  std::array<std::uint8_t, 16> bytes_{};
};

struct SocketAddress {
  IpAddress ip;
  std::uint16_t port = 0;

  // "1.2.3.4:5" or "[::1]:5".
  std::string to_string() const;
  // The form to_string writes.
  static std::optional<SocketAddress> parse(std::string_view text);
  auto operator<=>(const SocketAddress&) const = default;
};

}  // namespace ovindra::rtc::stun

namespace ovindra::rtc {
// The stack's address types.
using stun::IpAddress;
using stun::SocketAddress;
}  // namespace ovindra::rtc

template <>
struct std::hash<ovindra::rtc::stun::IpAddress> {
  std::size_t operator()(const ovindra::rtc::stun::IpAddress& address) const noexcept;
};
template <>
struct std::hash<ovindra::rtc::stun::SocketAddress> {
  std::size_t operator()(const ovindra::rtc::stun::SocketAddress& address) const noexcept;
};
