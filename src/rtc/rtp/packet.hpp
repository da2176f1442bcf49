#pragma once
// One RTP packet before it is written out (RFC 3550 section 5.1), and the header extensions
// this sender writes in the one-byte form (RFC 8285 section 4.2).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovindra::rtc::rtp {

using Bytes = std::vector<std::uint8_t>;

struct Packet {
  std::uint8_t payload_type = 0;
  bool marker = false;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  Bytes payload;
};

// The negotiated extension ids; 0 leaves one out.
struct ExtensionIds {
  std::uint8_t mid = 0;
  std::uint8_t abs_send_time = 0;
  std::uint8_t transport_sequence = 0;
  std::uint8_t playout_delay = 0;
  bool operator==(const ExtensionIds&) const = default;
};

// What the extensions say about one transmission; set as the packet leaves.
struct ExtensionValues {
  std::string_view mid;
  std::uint32_t abs_send_time = 0;  // 6.18 fixed-point seconds, 24 bits
  std::uint16_t transport_sequence = 0;
};

// The header and extension bytes in front of the payload, at most.
std::size_t header_size(const ExtensionIds& ids, std::size_t mid_length);
// Appends the packet to `out` (cleared first), leaving `reserve_tail` bytes of capacity after it.
void write_packet(const Packet& packet, const ExtensionIds& ids, const ExtensionValues& values, Bytes& out,
                  std::size_t reserve_tail);

}  // namespace ovindra::rtc::rtp
