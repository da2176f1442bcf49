/*
 * Checks that H.264 access units are split into NAL units and packed into RTP payloads of bounded
 * size. The helpers build made-up NAL units, join them into an Annex-B stream and run the
 * packetizer over it, collecting the payloads it hands to its callback. The tests compare these
 * with the expected bytes for single units, a STAP-A aggregate and FU-A fragments.
 */
#include "rtc/rtp/h264_packetizer.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace ovindra::rtc::rtp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Body bytes run from 2 to 252, never 0 or 1, so no start code can turn up inside a unit. The size
// must be at least 1, since the header is written unconditionally.
Bytes nal(std::uint8_t header, std::size_t size) {
  Bytes out(size);
  out[0] = header;
  for (std::size_t i = 1; i < size; ++i) out[i] = static_cast<std::uint8_t>(i % 251 + 2);
  return out;
}

// Annex-B with the given start code before each NAL unit.
Bytes annexb(const std::vector<Bytes>& nals, bool long_start = true) {
  Bytes out;
  for (const auto& n : nals) {
    if (long_start) out.push_back(0);
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

std::vector<Bytes> packetize(const Bytes& au, std::size_t max_payload) {
  std::vector<Bytes> payloads;
  packetize_h264(au, max_payload, [&](std::span<const std::uint8_t> p) { payloads.emplace_back(p.begin(), p.end()); });
  return payloads;
}

TEST(RtcMediaH264, SplitsAnnexBOnBothStartCodesAndDropsDelimiters) {
  const auto sps = nal(0x67, 10);
  const auto pps = nal(0x68, 4);
  const auto aud = nal(0x09, 2);
  Bytes au = annexb({aud, sps}, true);
  const auto tail = annexb({pps}, false);
  au.insert(au.end(), tail.begin(), tail.end());
  const auto nals = split_annexb(au);
  ASSERT_EQ(nals.size(), 2u);
  EXPECT_EQ(Bytes(nals[0].begin(), nals[0].end()), sps);
  EXPECT_EQ(Bytes(nals[1].begin(), nals[1].end()), pps);
  EXPECT_TRUE(split_annexb(Bytes{0, 0, 0, 1}).empty());
  EXPECT_TRUE(split_annexb(Bytes{}).empty());
}

TEST(RtcMediaH264, ParameterSetsGoInOneStapAAndSmallSlicesAlone) {
  const auto sps = nal(0x67, 10);
  const auto pps = nal(0x68, 4);
  const auto idr = nal(0x65, 100);
  const auto payloads = packetize(annexb({sps, pps, idr}), 1000);
  ASSERT_EQ(payloads.size(), 2u);
  Bytes stap = {0x78, 0, 10};  // NRI of the SPS, type 24, then size-prefixed units
  stap.insert(stap.end(), sps.begin(), sps.end());
  stap.insert(stap.end(), {0, 4});
  stap.insert(stap.end(), pps.begin(), pps.end());
  EXPECT_EQ(payloads[0], stap);
  EXPECT_EQ(payloads[1], idr);
  // A lone SPS is no aggregate.
  EXPECT_EQ(packetize(annexb({sps}), 1000), std::vector<Bytes>{sps});
}

TEST(RtcMediaH264, LargeUnitsBecomeEvenFuAFragmentsThatReassemble) {
  struct Case {
    std::size_t size;
    std::size_t max_payload;
    std::size_t fragments;
  };
  // An FU-A payload spends 2 bytes on its headers, leaving 998 of 1000, and the NAL header byte is
  // not carried as data. So 2995 leaves 2994 = 3 * 998 and fits three fragments exactly, while
  // 2996 needs a fourth.
  for (const auto& c : {Case{1001, 1000, 2}, Case{5000, 1000, 6}, Case{2995, 1000, 3}, Case{2996, 1000, 4}}) {
    SCOPED_TRACE(c.size);
    const auto idr = nal(0x65, c.size);
    const auto payloads = packetize(annexb({idr}), c.max_payload);
    ASSERT_EQ(payloads.size(), c.fragments);
    // The NAL header travels split, NRI in the first byte and type in the second: 0x60 | 5 gives
    // 0x65 back.
    Bytes rebuilt = {static_cast<std::uint8_t>((payloads[0][0] & 0xE0) | (payloads[0][1] & 0x1F))};
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      const auto& p = payloads[i];
      EXPECT_LE(p.size(), c.max_payload);
      EXPECT_GE(p.size() + 1, payloads[0].size());  // nearly equal sizes
      EXPECT_EQ(p[0], 0x7C);                        // NRI 3, type 28
      EXPECT_EQ(p[1] & 0x80, i == 0 ? 0x80 : 0);
      EXPECT_EQ(p[1] & 0x40, i + 1 == payloads.size() ? 0x40 : 0);
      EXPECT_EQ(p[1] & 0x1F, 5);
      rebuilt.insert(rebuilt.end(), p.begin() + 2, p.end());
    }
    EXPECT_EQ(rebuilt, idr);
  }
}

TEST(RtcMediaH264, ParameterSetsTooLargeTogetherGoAlone) {
  const auto sps = nal(0x67, 600);
  const auto pps = nal(0x68, 600);
  // One aggregate would need 1 + 2 + 600 + 2 + 600 = 1205 bytes, over the limit of 1000, though
  // either unit fits alone.
  EXPECT_EQ(packetize(annexb({sps, pps}), 1000), (std::vector<Bytes>{sps, pps}));
}

}  // namespace
}  // namespace ovindra::rtc::rtp
