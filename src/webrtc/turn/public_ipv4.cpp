/*
 * Accepts an IPv4 address only when it matches none of a fixed table of special-purpose ranges.
 */
#include "webrtc/turn/public_ipv4.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace ovindra::webrtc::turn {

bool is_public_ipv4(const rtc::IpAddress& address) {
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
