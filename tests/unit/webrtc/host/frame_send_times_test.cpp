// A frame's send times come from its own RTP packets only, and end with the marker bit.

#include <gtest/gtest.h>

#include <vector>

#include "webrtc/host/frame_send_times.hpp"

namespace ovindra::webrtc::host {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint8_t kVideo = 102;

std::vector<std::uint8_t> rtp(std::uint8_t pt, std::uint32_t timestamp, bool marker) {
  std::vector<std::uint8_t> packet(40, 0xab);
  packet[0] = 0x80;
  packet[1] = static_cast<std::uint8_t>(pt | (marker ? 0x80 : 0));
  for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<std::uint8_t>(timestamp >> (24 - 8 * i));
  return packet;
}

TEST(FrameSendTimes, AFrameEndsWithItsMarkerAndOtherDatagramsDoNotCount) {
  FrameSendTimes times;
  const auto t0 = Clock::time_point(std::chrono::milliseconds(1000));
  const auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
  const std::vector<std::uint8_t> rtcp = {0x81, 200, 0, 6, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  const std::vector<std::uint8_t> stun = {0x00, 0x01, 0, 0, 0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4};
  const std::vector<std::uint8_t> short_packet = {0x80, kVideo, 0, 1};

  EXPECT_EQ(times.on_sent(rtp(kVideo, 0xfffffff0, false), kVideo, at(0)), std::nullopt);
  for (const auto& other : {rtcp, stun, short_packet, rtp(kVideo + 1, 7, true)})
    EXPECT_EQ(times.on_sent(other, kVideo, at(1)), std::nullopt);
  EXPECT_EQ(times.on_sent(rtp(kVideo, 0xfffffff0, false), kVideo, at(2)), std::nullopt);
  EXPECT_EQ(times.on_sent(rtp(kVideo, 0xfffffff0, true), kVideo, at(3)), (FrameSent{0xfffffff0, at(0), at(3), 3}));

  // A frame whose marker was lost does not run into the next one.
  EXPECT_EQ(times.on_sent(rtp(kVideo, 10, false), kVideo, at(5)), std::nullopt);
  EXPECT_EQ(times.on_sent(rtp(kVideo, 1510, true), kVideo, at(9)), (FrameSent{1510, at(9), at(9), 1}));
}

}  // namespace
}  // namespace ovindra::webrtc::host
