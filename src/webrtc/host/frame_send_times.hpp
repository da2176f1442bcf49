#pragma once
// When a video frame's RTP packets left, read from the datagrams as they go: the frame timeline
// that the glass-to-glass benchmark reads from the trace log.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace ovindra::webrtc::host {

struct FrameSent {
  std::uint32_t rtp_time = 0;
  std::chrono::steady_clock::time_point first;
  std::chrono::steady_clock::time_point last;
  std::uint32_t packets = 0;
  bool operator==(const FrameSent&) const = default;
};

class FrameSendTimes {
 public:
  // Every datagram that leaves, SRTP or not (the RTP header is sent in the clear). The frame's
  // record once its last packet, the one with the marker bit, has left.
  std::optional<FrameSent> on_sent(std::span<const std::uint8_t> datagram, std::uint8_t video_pt,
                                   std::chrono::steady_clock::time_point at);

 private:
  std::optional<FrameSent> current_;
};

}  // namespace ovindra::webrtc::host
