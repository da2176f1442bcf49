#pragma once
// The Data Channel Establishment Protocol (RFC 8832) and the payload protocol identifiers of
// RFC 8831 section 8.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "rtc/types.hpp"

namespace ovindra::rtc::sctp {

namespace ppid {
inline constexpr std::uint32_t kDcep = 50;
inline constexpr std::uint32_t kString = 51;
inline constexpr std::uint32_t kBinary = 53;
inline constexpr std::uint32_t kStringEmpty = 56;
inline constexpr std::uint32_t kBinaryEmpty = 57;
}  // namespace ppid

struct DcepOpen {
  std::uint8_t channel_type = 0x00;  // reliable, ordered
  std::uint16_t priority = 0;
  std::uint32_t reliability = 0;
  std::string label;
  std::string protocol;
};

Bytes encode_open(const DcepOpen& open);
Bytes encode_ack();

// Nothing for a message that is neither a well-formed OPEN nor an ACK.
std::optional<DcepOpen> parse_open(std::span<const std::uint8_t> message);
bool is_ack(std::span<const std::uint8_t> message);

}  // namespace ovindra::rtc::sctp
