/*
 * Turns channel-setup messages into bytes and back, keeping no state between calls. An OPEN is a
 * fixed 12-byte header, with integers high byte first, followed by the label and protocol text
 * whose lengths close the header; an ACK is a single byte. parse_open and is_ack each recognise
 * one kind only, so a receiver has to try both.
 */
#include "rtc/sctp/dcep.hpp"

namespace ovindra::rtc::sctp {

namespace {

constexpr std::uint8_t kOpen = 0x03;
constexpr std::uint8_t kAck = 0x02;
constexpr std::size_t kOpenHeader = 12;

void push_u16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

}  // namespace

Bytes encode_open(const DcepOpen& open) {
  Bytes out{kOpen, open.channel_type};
  push_u16(out, open.priority);
  push_u16(out, static_cast<std::uint16_t>(open.reliability >> 16));
  push_u16(out, static_cast<std::uint16_t>(open.reliability));
  // Both lengths count bytes, not characters, and must fit in 16 bits.
  push_u16(out, static_cast<std::uint16_t>(open.label.size()));
  push_u16(out, static_cast<std::uint16_t>(open.protocol.size()));
  out.insert(out.end(), open.label.begin(), open.label.end());
  out.insert(out.end(), open.protocol.begin(), open.protocol.end());
  return out;
}

Bytes encode_ack() { return {kAck}; }

std::optional<DcepOpen> parse_open(std::span<const std::uint8_t> message) {
  if (message.size() < kOpenHeader || message[0] != kOpen) return std::nullopt;
  const std::size_t label_length = read_u16(message, 8);
  const std::size_t protocol_length = read_u16(message, 10);
  // Exact equality refuses both truncated text and trailing bytes, and it bounds the two assigns
  // below. A 4-byte label with no protocol needs 12 + 4 + 0 = 16 bytes.
  if (message.size() != kOpenHeader + label_length + protocol_length) return std::nullopt;
  DcepOpen open;
  open.channel_type = message[1];
  open.priority = read_u16(message, 2);
  open.reliability = static_cast<std::uint32_t>(read_u16(message, 4)) << 16 | read_u16(message, 6);
  const auto* text = reinterpret_cast<const char*>(message.data()) + kOpenHeader;
  open.label.assign(text, label_length);
  open.protocol.assign(text + label_length, protocol_length);
  return open;
}

bool is_ack(std::span<const std::uint8_t> message) { return message.size() == 1 && message[0] == kAck; }

}  // namespace ovindra::rtc::sctp
