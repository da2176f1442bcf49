/*
 * Feeds hand-built RTCP datagrams to parse_compound, checking decoded messages or the exact
 * refusal text, then writes a sender report and compares its bytes. The packet constants are
 * shared: the compound test joins them into one datagram and the refusal test damages copies.
 * Bytes 2 and 3 of each hold its length in 32-bit words less one, so a constant that changes size
 * needs a new length too.
 */
#include <gtest/gtest.h>

#include "rtc/rtcp/packets.hpp"
#include "rtc/rtcp/sender_report.hpp"

namespace ovindra::rtc::rtcp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Cumulative loss is a signed 24-bit field, so 0xFFFFFE must be sign-extended to give -2. DLSR
// counts in units of 1/65536 s.
const Bytes kReceiverReport = {0x81, 201, 0, 7, 0x11, 0x11, 0x11, 0x11,                 // RR from 0x11111111
                               0xAA, 0xBB, 0xCC, 0xDD, 0x40, 0xFF, 0xFF, 0xFE,          // 25 % lost, -2 cumulative
                               0x00, 0x01, 0x00, 0x05, 0, 0, 0, 0x20,                   // highest, jitter
                               0x12, 0x34, 0x56, 0x78, 0x00, 0x01, 0x00, 0x00};         // LSR, DLSR 1 s
// The packet id 0xFFFE is lost itself, and bit n of the mask adds id + n + 1. Mask 0x0005 has bits
// 0 and 2 set, giving 0xFFFF and, past the 16-bit wrap, 0x0001.
const Bytes kNack = {0x81, 205, 0, 3, 0, 0, 0, 1, 0xAA, 0xBB, 0xCC, 0xDD, 0xFF, 0xFE, 0x00, 0x05};
const Bytes kPli = {0x81, 206, 0, 2, 0, 0, 0, 1, 0xAA, 0xBB, 0xCC, 0xDD};
const Bytes kFir = {0x84, 206, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD, 5, 0, 0, 0};
// The rate is a 6-bit exponent and an 18-bit mantissa: 14, 0xDC, 0x6C gives exponent 3 and
// mantissa 187500, and 187500 << 3 is 1500000 bit/s.
const Bytes kRemb = {0x8F, 206, 0, 5, 0, 0, 0, 1, 0, 0, 0, 0, 'R', 'E', 'M', 'B', 1, 14, 0xDC, 0x6C, 0xAA, 0xBB, 0xCC, 0xDD};
// Base 100, 4 packets, reference 64 ms: received +1 ms, lost, received -0.25 ms, received +2 ms;
// one two-bit status vector chunk, padded.
const Bytes kTransportFeedback = {0xAF, 205, 0, 6, 0, 0, 0, 1, 0xAA, 0xBB, 0xCC, 0xDD, 0, 100, 0, 4, 0, 0, 1, 7,
                                  0xD2, 0x40, 0x04, 0xFF, 0xFF, 0x08, 0, 2};

TEST(RtcMediaRtcp, ReadsReportsAndFeedbackFromOneCompoundPacket) {
  Bytes compound = kReceiverReport;
  for (const auto* part : {&kNack, &kPli, &kFir, &kRemb, &kTransportFeedback}) compound.insert(compound.end(), part->begin(), part->end());
  // An SDES and an unknown type in between are skipped.
  const Bytes sdes = {0x81, 202, 0, 2, 0x11, 0x11, 0x11, 0x11, 1, 1, 'x', 0};
  // The receiver report is 32 bytes long, so the SDES lands on a packet boundary.
  compound.insert(compound.begin() + 32, sdes.begin(), sdes.end());
  const auto messages = parse_compound(compound);
  ASSERT_TRUE(messages) << messages.error();
  ASSERT_EQ(messages->size(), 6u);

  const auto& rr = std::get<ReceiverReport>((*messages)[0]);
  EXPECT_EQ(rr.sender_ssrc, 0x11111111u);
  ASSERT_EQ(rr.blocks.size(), 1u);
  EXPECT_EQ(rr.blocks[0].ssrc, 0xAABBCCDDu);
  EXPECT_EQ(rr.blocks[0].fraction_lost, 0x40);
  EXPECT_EQ(rr.blocks[0].cumulative_lost, -2);
  EXPECT_EQ(rr.blocks[0].highest_sequence, 0x10005u);
  EXPECT_EQ(rr.blocks[0].last_sr, 0x12345678u);
  EXPECT_EQ(rr.blocks[0].delay_since_last_sr, 0x10000u);

  EXPECT_EQ(std::get<Nack>((*messages)[1]).sequences, (std::vector<std::uint16_t>{0xFFFE, 0xFFFF, 0x0001}));
  EXPECT_EQ(std::get<PictureLossIndication>((*messages)[2]).media_ssrc, 0xAABBCCDDu);
  const auto& fir = std::get<FullIntraRequest>((*messages)[3]);
  ASSERT_EQ(fir.entries.size(), 1u);
  EXPECT_EQ(fir.entries[0].ssrc, 0xAABBCCDDu);
  EXPECT_EQ(fir.entries[0].sequence, 5);
  EXPECT_EQ(std::get<Remb>((*messages)[4]).bitrate_bps, 1'500'000u);

  const auto& twcc = std::get<TransportFeedback>((*messages)[5]);
  EXPECT_EQ(twcc.feedback_count, 7);
  ASSERT_EQ(twcc.packets.size(), 4u);
  // Chunk 0xD240 holds the two-bit symbols 1, 0, 2, 1: one-byte delta, lost, two-byte signed
  // delta, one-byte delta. Deltas count 250 us and add up from the reference: 64000 + 4 * 250 =
  // 65000, then - 250 = 64750, then + 8 * 250 = 66750. A lost packet uses no delta.
  const std::optional<std::int64_t> arrivals[] = {65'000, std::nullopt, 64'750, 66'750};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(twcc.packets[i].sequence, 100 + i);
    EXPECT_EQ(twcc.packets[i].arrival_us, arrivals[i]);
  }
}

// Chunk 0x2003 is a run of three and 0xA800 a one-bit vector starting 1, 0, 1. The packet count of
// 6 ends the vector early, leaving its other bits unused.
TEST(RtcMediaRtcp, ReadsRunLengthAndOneBitChunksAcrossTheSequenceWrap) {
  // Run of 3 "small delta" from 0xFFFE, then a one-bit vector: received, lost, received.
  const Bytes feedback = {0xAF, 205, 0, 7, 0, 0, 0, 1, 0, 0, 0, 2, 0xFF, 0xFE, 0, 6, 0xFF, 0xFF, 0xFF, 0,
                          0x20, 0x03, 0xA8, 0x00, 4, 4, 4, 4, 4, 0, 0, 3};
  const auto messages = parse_compound(feedback);
  ASSERT_TRUE(messages) << messages.error();
  const auto& twcc = std::get<TransportFeedback>(messages->front());
  ASSERT_EQ(twcc.packets.size(), 6u);
  // Reference -1 (× 64 ms), deltas of 1 ms.
  const std::optional<std::int64_t> arrivals[] = {-63'000, -62'000, -61'000, -60'000, std::nullopt, -59'000};
  for (std::size_t i = 0; i < 6; ++i) {
    // The cast wraps the expected number as the wire does: 0xFFFE + 2 becomes 0.
    EXPECT_EQ(twcc.packets[i].sequence, static_cast<std::uint16_t>(0xFFFE + i));
    EXPECT_EQ(twcc.packets[i].arrival_us, arrivals[i]);
  }
}

TEST(RtcMediaRtcp, RefusesMalformedPackets) {
  auto cut = [](Bytes b, std::size_t n) {
    b.resize(n);
    return b;
  };
  // Without its padding bit and cut to 24 bytes, the packet is consistent in length (5 + 1 words)
  // but keeps two of the four delta bytes its symbols call for. The length field must shrink too,
  // or the datagram-length check would fire first.
  Bytes short_deltas = kTransportFeedback;
  short_deltas[0] &= ~0x20;
  short_deltas.resize(24);
  short_deltas[3] = 5;
  Bytes bad_version = kPli;
  bad_version[0] = 0x41;
  // The padding bit makes the last byte a padding count, and a count of zero is invalid because it
  // includes itself.
  Bytes bad_padding = kPli;
  bad_padding[0] |= 0x20;
  bad_padding.back() = 0;
  // One defect per case, so the reason compared below identifies the check that fired. The report
  // case announces one block but ends after the sender's SSRC.
  const std::pair<const char*, Bytes> cases[] = {
      {"RTCP header truncated", Bytes{0x81, 206}},
      {"RTCP packet longer than the datagram", cut(kNack, 12)},
      {"RTCP version is not 2", bad_version},
      {"RTCP padding invalid", bad_padding},
      {"RTCP report blocks truncated", Bytes{0x81, 201, 0, 1, 0, 0, 0, 1}},
      {"transport feedback deltas truncated", short_deltas},
  };
  for (const auto& [reason, bytes] : cases) {
    const auto parsed = parse_compound(bytes);
    ASSERT_FALSE(parsed) << reason;
    EXPECT_EQ(parsed.error(), reason);
  }
}

TEST(RtcMediaRtcp, WritesASenderReportWithTheCnameOfEverySsrc) {
  const auto wall = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000) + std::chrono::milliseconds(500));
  const auto ntp = ntp_from_wall(wall);
  // NTP counts seconds from 1900, which is 2208988800 before the Unix epoch. The low half is a
  // fraction of 2^32, so 500 ms is 0x80000000.
  EXPECT_EQ(ntp.value >> 32, 1'700'000'000u + 2'208'988'800u);
  EXPECT_EQ(static_cast<std::uint32_t>(ntp.value), 0x80000000u);
  const std::uint32_t ssrcs[] = {0x01020304, 0x05060708};
  const auto report = write_sender_report({.ssrc = 0x01020304, .ntp = ntp, .rtp_timestamp = 90'000, .packet_count = 3, .octet_count = 3000},
                                          "abcd", ssrcs);
  // 28 bytes of sender report, a 4-byte SDES header, and 12 bytes per SSRC: 4 for the SSRC, 2 for
  // type and length, 4 for the name and 2 zeros.
  ASSERT_EQ(report.size(), 28u + 4 + 2 * 12);
  EXPECT_EQ(Bytes(report.begin(), report.begin() + 4), (Bytes{0x80, 200, 0, 6}));
  EXPECT_EQ(report[23], 3);  // packet count
  // SDES: two chunks of SSRC, CNAME "abcd", terminating zero and padding.
  EXPECT_EQ(Bytes(report.begin() + 28, report.end()),
            (Bytes{0x82, 202, 0, 6, 1, 2, 3, 4, 1, 4, 'a', 'b', 'c', 'd', 0, 0, 5, 6, 7, 8, 1, 4, 'a', 'b', 'c', 'd', 0, 0}));
  EXPECT_TRUE(parse_compound(report));
}

}  // namespace
}  // namespace ovindra::rtc::rtcp
