/*
 * Compares the bytes write_packet produces, with and without header extensions, against literal
 * packets, and checks header_size against the same layout. The first packet is also read back
 * through test::parse_packet with the same kIds, so writer and reader must agree on ids. The
 * second test writes twice into one buffer, which write_packet has to replace and not extend.
 */
#include "rtc/rtp/packet.hpp"

#include <gtest/gtest.h>

#include "unit/rtc/rtp_reader.hpp"

namespace ovindra::rtc::rtp {
namespace {

const ExtensionIds kIds{.mid = 1, .abs_send_time = 2, .transport_sequence = 3, .playout_delay = 4};

TEST(RtcMediaRtpPacket, WritesHeaderAndOneByteExtensions) {
  const Packet packet{.payload_type = 108, .marker = true, .sequence = 0x1234, .timestamp = 0x01020304, .ssrc = 0xAABBCCDD, .payload = {0xEE}};
  Bytes out;
  write_packet(packet, kIds, {.mid = "0", .abs_send_time = 0x123456, .transport_sequence = 0x0102}, out, 16);
  // An element's first byte is the id in the high four bits and the length less one in the low
  // four: 0x22 is id 2 with three bytes. The elements take 2 + 4 + 3 + 4 = 13 bytes, padded to 16.
  // Playout delay appears although the call names no value for it.
  const Bytes expected = {0x90, 0xEC, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB, 0xCC, 0xDD,  // fixed header
                          0xBE, 0xDE, 0x00, 0x04,                                                  // 4 words follow
                          0x10, '0',                                                               // mid
                          0x22, 0x12, 0x34, 0x56,                                                  // abs-send-time
                          0x31, 0x01, 0x02,                                                        // transport sequence
                          0x42, 0x00, 0x00, 0x00,                                                  // playout delay 0, 0
                          0x00, 0x00, 0x00,                                                        // padding
                          0xEE};
  EXPECT_EQ(out, expected);
  EXPECT_EQ(header_size(kIds, 1), expected.size() - 1);
  // The last argument of write_packet asks for 16 bytes of spare capacity behind the packet.
  EXPECT_GE(out.capacity(), out.size() + 16);

  const auto parsed = test::parse_packet(out, kIds);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->mid, "0");
  EXPECT_EQ(parsed->playout_delay, std::make_pair(std::uint16_t{0}, std::uint16_t{0}));
}

TEST(RtcMediaRtpPacket, LeavesOutExtensionsThatWereNotNegotiated) {
  const Packet packet{.payload_type = 96, .marker = false, .sequence = 1, .timestamp = 2, .ssrc = 3, .payload = {1, 2}};
  Bytes out;
  write_packet(packet, {}, {.mid = "0"}, out, 0);
  EXPECT_EQ(out.size(), 14u);
  // 0x80 is version 2 with the extension bit clear, so a mid value without an id leaves no empty
  // extension block behind.
  EXPECT_EQ(out[0], 0x80);
  EXPECT_EQ(header_size({}, 1), 12u);
  // Only the transport sequence number: 3 bytes, one word.
  write_packet(packet, {.transport_sequence = 5}, {.transport_sequence = 7}, out, 0);
  EXPECT_EQ(out, (Bytes{0x90, 96, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xBE, 0xDE, 0, 1, 0x51, 0, 7, 0, 1, 2}));
}

}  // namespace
}  // namespace ovindra::rtc::rtp
