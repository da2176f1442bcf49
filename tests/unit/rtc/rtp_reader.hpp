/*
 * Parses one RTP datagram front to back: fixed header, CSRC list, extension block, then padding
 * counted from the end, with the rest as payload. A header, extension block or padding that does
 * not fit gives nullopt. Extension elements are matched against the caller's ids, and a value that
 * is absent or of unexpected length stays empty.
 */
#pragma once
// Reads back what the sender wrote, the way a receiver would: the test's side of the wire.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "rtc/rtp/packet.hpp"

namespace ovindra::rtc::test {

using rtp::ExtensionIds;
using rtp::Packet;

struct ParsedPacket {
  Packet packet;
  std::optional<std::string> mid;
  std::optional<std::uint32_t> abs_send_time;
  std::optional<std::uint16_t> transport_sequence;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> playout_delay;  // min, max in 10 ms units
};

namespace detail {
inline constexpr std::size_t kFixedHeader = 12;
inline constexpr std::uint32_t kOneByteProfile = 0xBEDE;
// Reads n bytes in network order without a bounds check, so callers test the size first. Above
// four bytes the leading ones would be shifted out.
inline std::uint32_t get(const std::uint8_t* p, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}
}  // namespace detail
using detail::get;
using detail::kFixedHeader;
using detail::kOneByteProfile;

inline std::optional<ParsedPacket> parse_packet(const std::uint8_t* data, std::size_t size, const ExtensionIds& ids) {
  if (size < kFixedHeader || (data[0] >> 6) != 2) return std::nullopt;
  ParsedPacket parsed;
  auto& p = parsed.packet;
  p.marker = (data[1] & 0x80) != 0;
  p.payload_type = data[1] & 0x7F;
  p.sequence = static_cast<std::uint16_t>(get(data + 2, 2));
  p.timestamp = get(data + 4, 4);
  p.ssrc = get(data + 8, 4);
  // The low four bits count CSRC entries of four bytes each; they are skipped, not kept.
  std::size_t offset = kFixedHeader + 4 * static_cast<std::size_t>(data[0] & 0x0F);
  if (offset > size) return std::nullopt;
  if ((data[0] & 0x10) != 0) {
    if (offset + 4 > size) return std::nullopt;
    const auto profile = get(data + offset, 2);
    const std::size_t length = 4 * get(data + offset + 2, 2);
    const std::size_t begin = offset + 4;
    if (begin + length > size) return std::nullopt;
    // A block with another profile is stepped over as a whole, since offset moves past it either
    // way.
    if (profile == kOneByteProfile) {
      for (std::size_t i = begin; i < begin + length;) {
        // A zero byte is padding between elements and carries no length, so it advances by one.
        if (data[i] == 0) {
          ++i;
          continue;
        }
        const std::uint8_t id = data[i] >> 4;
        const std::size_t len = (data[i] & 0x0F) + 1u;
        // Id 15 or an element that overruns the block ends the scan, but values read so far are
        // kept and the packet is still returned.
        if (id == 15 || i + 1 + len > begin + length) break;
        const auto* value = data + i + 1;
        if (id == ids.mid) parsed.mid = std::string(value, value + len);
        if (id == ids.abs_send_time && len == 3) parsed.abs_send_time = get(value, 3);
        if (id == ids.transport_sequence && len == 2) parsed.transport_sequence = static_cast<std::uint16_t>(get(value, 2));
        if (id == ids.playout_delay && len == 3) {
          const auto v = get(value, 3);
          // Two 12-bit halves: 0x00A014 gives min 10 and max 20, that is 100 ms and 200 ms.
          parsed.playout_delay = {static_cast<std::uint16_t>(v >> 12), static_cast<std::uint16_t>(v & 0xFFF)};
        }
        i += 1 + len;
      }
    }
    offset = begin + length;
  }
  std::size_t end = size;
  if ((data[0] & 0x20) != 0) {
    const std::size_t padding = data[size - 1];
    // The count includes its own byte, so zero is invalid. The second test keeps the payload's end
    // from falling before its start; equality leaves an empty payload.
    if (padding == 0 || offset + padding > size) return std::nullopt;
    end -= padding;
  }
  p.payload.assign(data + offset, data + end);
  return parsed;
}

inline std::optional<ParsedPacket> parse_packet(std::span<const std::uint8_t> bytes, const ExtensionIds& ids) {
  return parse_packet(bytes.data(), bytes.size(), ids);
}

}  // namespace ovindra::rtc::test
