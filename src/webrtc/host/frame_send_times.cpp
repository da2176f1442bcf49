#include "webrtc/host/frame_send_times.hpp"

#include <utility>

namespace ovindra::webrtc::host {

std::optional<FrameSent> FrameSendTimes::on_sent(std::span<const std::uint8_t> datagram, std::uint8_t video_pt,
                                                 std::chrono::steady_clock::time_point at) {
  // Version 2 and the video payload type; RTCP's types (200-204) and retransmissions differ.
  constexpr std::size_t kHeader = 12;
  if (datagram.size() < kHeader || (datagram[0] >> 6) != 2 || (datagram[1] & 0x7f) != video_pt) return std::nullopt;
  const std::uint32_t rtp_time = (std::uint32_t{datagram[4]} << 24) | (std::uint32_t{datagram[5]} << 16) |
                                 (std::uint32_t{datagram[6]} << 8) | std::uint32_t{datagram[7]};
  if (!current_ || current_->rtp_time != rtp_time) current_ = FrameSent{rtp_time, at, at, 0};
  current_->last = at;
  ++current_->packets;
  if ((datagram[1] & 0x80) == 0) return std::nullopt;
  return std::exchange(current_, std::nullopt);
}

}  // namespace ovindra::webrtc::host
