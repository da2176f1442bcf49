#pragma once
// What the viewer's RTCP tells the sender (RFC 3550, RFC 4585, RFC 5104, the transport-wide
// congestion control feedback draft and REMB). Unknown packet types are skipped.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/expected.hpp"

namespace ovindra::rtc::rtcp {

// RFC 3550 section 6.4.1.
struct ReportBlock {
  std::uint32_t ssrc = 0;
  std::uint8_t fraction_lost = 0;  // of 256
  std::int32_t cumulative_lost = 0;
  std::uint32_t highest_sequence = 0;
  std::uint32_t jitter = 0;
  std::uint32_t last_sr = 0;  // middle 32 bits of the NTP time of our last SR; 0 = none yet
  std::uint32_t delay_since_last_sr = 0;  // in 1/65536 s
};
struct ReceiverReport {
  std::uint32_t sender_ssrc = 0;
  std::vector<ReportBlock> blocks;
};
// Generic NACK, RFC 4585 section 6.2.1: the lost sequence numbers, expanded.
struct Nack {
  std::uint32_t sender_ssrc = 0;
  std::uint32_t media_ssrc = 0;
  std::vector<std::uint16_t> sequences;
};
struct PictureLossIndication {
  std::uint32_t sender_ssrc = 0;
  std::uint32_t media_ssrc = 0;
};
// RFC 5104 section 4.3.1: one entry per media sender asked.
struct FullIntraRequest {
  struct Entry {
    std::uint32_t ssrc = 0;
    std::uint8_t sequence = 0;
  };
  std::uint32_t sender_ssrc = 0;
  std::vector<Entry> entries;
};
struct Remb {
  std::uint32_t sender_ssrc = 0;
  std::uint64_t bitrate_bps = 0;
  std::vector<std::uint32_t> ssrcs;
};
// Transport-wide feedback: the fate of every packet from base_sequence on.
struct TransportFeedback {
  struct Packet {
    std::uint16_t sequence = 0;
    std::optional<std::int64_t> arrival_us;  // on the receiver's clock; none = not received
  };
  std::uint32_t sender_ssrc = 0;
  std::uint32_t media_ssrc = 0;
  std::uint8_t feedback_count = 0;
  std::vector<Packet> packets;
};

using Message = std::variant<ReceiverReport, Nack, PictureLossIndication, FullIntraRequest, Remb, TransportFeedback>;

// A compound packet (already unprotected). Malformed input is refused as a whole.
Expected<std::vector<Message>, std::string> parse_compound(std::span<const std::uint8_t> bytes);

}  // namespace ovindra::rtc::rtcp
