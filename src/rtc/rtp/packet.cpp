/*
 * Serialises one RTP packet into a byte buffer: the fixed header, an optional extension block in
 * the one-byte form, then the payload. elements_size decides how long the block is, and both
 * header_size and write_packet build on it, so the length a caller budgets and the bytes written
 * follow the same rules. An extension added to one of them must be added to the other in step.
 */
#include "rtc/rtp/packet.hpp"

namespace ovindra::rtc::rtp {
namespace {

constexpr std::size_t kFixedHeader = 12;
constexpr std::uint16_t kOneByteProfile = 0xBEDE;

void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put24(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v));
}

// Counts one header byte plus the data of each enabled extension, before padding. A mid counts
// only when it has both an id and text, the same condition write_packet tests.
std::size_t elements_size(const ExtensionIds& ids, std::size_t mid_length) {
  std::size_t size = 0;
  if (ids.mid != 0 && mid_length > 0) size += 1 + mid_length;
  if (ids.abs_send_time != 0) size += 4;
  if (ids.transport_sequence != 0) size += 3;
  if (ids.playout_delay != 0) size += 4;
  return size;
}

}  // namespace

std::size_t header_size(const ExtensionIds& ids, std::size_t mid_length) {
  const auto elements = elements_size(ids, mid_length);
  // The block costs 4 bytes for profile and word count, and its elements are rounded up to whole
  // words. With all four ids set and a one-byte mid: 2 + 4 + 3 + 4 = 13, rounded to 16, so 12 + 4
  // + 16 = 32.
  return kFixedHeader + (elements == 0 ? 0 : 4 + (elements + 3) / 4 * 4);
}

void write_packet(const Packet& packet, const ExtensionIds& ids, const ExtensionValues& values, Bytes& out,
                  std::size_t reserve_tail) {
  // A mid is 1 to 16 bytes in the one-byte form.
  const auto mid = values.mid.substr(0, 16);
  const auto elements = elements_size(ids, mid.size());
  out.clear();
  out.reserve(header_size(ids, mid.size()) + packet.payload.size() + reserve_tail);
  out.push_back(static_cast<std::uint8_t>(0x80 | (elements != 0 ? 0x10 : 0)));
  out.push_back(static_cast<std::uint8_t>((packet.marker ? 0x80 : 0) | (packet.payload_type & 0x7F)));
  put16(out, packet.sequence);
  put32(out, packet.timestamp);
  put32(out, packet.ssrc);
  if (elements != 0) {
    const auto words = (elements + 3) / 4;
    put16(out, kOneByteProfile);
    put16(out, static_cast<std::uint16_t>(words));
    if (ids.mid != 0 && !mid.empty()) {
      // The low four bits hold the data length minus one, so a 16-byte mid is stored as 15; the
      // same rule gives the 2 and 1 in the elements below.
      out.push_back(static_cast<std::uint8_t>(ids.mid << 4 | (mid.size() - 1)));
      out.insert(out.end(), mid.begin(), mid.end());
    }
    if (ids.abs_send_time != 0) {
      out.push_back(static_cast<std::uint8_t>(ids.abs_send_time << 4 | 2));
      put24(out, values.abs_send_time & 0xFFFFFF);
    }
    if (ids.transport_sequence != 0) {
      out.push_back(static_cast<std::uint8_t>(ids.transport_sequence << 4 | 1));
      put16(out, values.transport_sequence);
    }
    if (ids.playout_delay != 0) {
      // min = max = 0: render at once, no jitter buffer hold-back.
      out.push_back(static_cast<std::uint8_t>(ids.playout_delay << 4 | 2));
      put24(out, 0);
    }
    out.resize(out.size() + (words * 4 - elements), 0);
  }
  out.insert(out.end(), packet.payload.begin(), packet.payload.end());
}

}  // namespace ovindra::rtc::rtp
