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

namespace ovindra::webrtc::turn {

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

// Whether a viewer address can be reached through a relay: IPv4 outside the special-purpose
// ranges (private, loopback, link-local, shared, documentation, benchmarking, multicast, reserved).
bool is_public_ipv4(const IpAddress& address);

}  // namespace ovindra::webrtc::turn

template <>
struct std::hash<ovindra::webrtc::turn::IpAddress> {
  std::size_t operator()(const ovindra::webrtc::turn::IpAddress& address) const noexcept;
};
template <>
struct std::hash<ovindra::webrtc::turn::SocketAddress> {
  std::size_t operator()(const ovindra::webrtc::turn::SocketAddress& address) const noexcept;
};
