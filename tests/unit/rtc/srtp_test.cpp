/*
 * Checks the SRTP context by passing packets between a server and a client context made from one
 * block of keying material. The parameterised tests run once for each of the two profiles, and a
 * separate test covers refused keying material and the profile ids. Protecting and unprotecting
 * change the buffer in place, so the tests keep or rebuild the original for comparison.
 */
#include "rtc/srtp/context.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace ovindra::rtc::srtp {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes keying_material(Profile profile) {
  Bytes material(keying_material_length(profile));
  std::iota(material.begin(), material.end(), std::uint8_t{1});
  return material;
}

// A 12-byte RTP header followed by 100 payload bytes; only the sequence number differs between
// calls.
Bytes rtp_packet(std::uint16_t sequence) {
  Bytes packet = {0x80, 108, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence), 0, 0, 0, 9, 1, 2, 3, 4};
  for (int i = 0; i < 100; ++i) packet.push_back(static_cast<std::uint8_t>(i));
  return packet;
}

const Bytes kRtcp = {0x81, 201, 0, 7, 0, 0, 0, 1, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

struct Pair {
  std::unique_ptr<Context> server;
  std::unique_ptr<Context> client;
};
// Both contexts get the same block; the side decides which part protects and which part opens.
Pair make_pair(Profile profile) {
  const auto material = keying_material(profile);
  auto server = Context::create(profile, material, Side::Server);
  auto client = Context::create(profile, material, Side::Client);
  EXPECT_TRUE(server && client);
  return {std::move(*server), std::move(*client)};
}

class RtcMediaSrtp : public ::testing::TestWithParam<Profile> {};

TEST_P(RtcMediaSrtp, RoundTripsBetweenTheTwoSidesOfTheHandshake) {
  auto [server, client] = make_pair(GetParam());
  // Runs in both directions, since each one uses keys of its own.
  for (auto* from : {server.get(), client.get()}) {
    auto* to = from == server.get() ? client.get() : server.get();
    auto packet = rtp_packet(7);
    ASSERT_TRUE(from->protect_rtp(packet));
    // The packet has to grow by exactly rtp_overhead(), the figure a sender needs to stay within
    // its MTU.
    EXPECT_EQ(packet.size(), rtp_packet(7).size() + rtp_overhead(GetParam()));
    EXPECT_NE(packet, rtp_packet(7));
    ASSERT_TRUE(to->unprotect_rtp(packet));
    EXPECT_EQ(packet, rtp_packet(7));

    auto report = kRtcp;
    ASSERT_TRUE(from->protect_rtcp(report));
    ASSERT_TRUE(to->unprotect_rtcp(report));
    EXPECT_EQ(report, kRtcp);
  }
}

TEST_P(RtcMediaSrtp, RefusesTamperedReplayedAndOwnPackets) {
  auto [server, client] = make_pair(GetParam());
  auto packet = rtp_packet(8);
  ASSERT_TRUE(server->protect_rtp(packet));

  auto tampered = packet;
  // Byte 20 is the ninth payload byte, behind the 12-byte header.
  tampered[20] ^= 1;
  const auto refused = client->unprotect_rtp(tampered);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "SRTP authentication failed");

  auto copy = packet;
  // Has the same sequence number as the tampered packet, so this also shows that a failed
  // authentication does not mark the number as seen.
  ASSERT_TRUE(client->unprotect_rtp(copy));
  // The call above decrypted `copy`, so a replay needs the protected bytes again.
  copy = packet;
  EXPECT_FALSE(client->unprotect_rtp(copy));  // replay

  // Our own packets do not authenticate as the peer's: each direction has its key.
  auto own = rtp_packet(9);
  ASSERT_TRUE(server->protect_rtp(own));
  EXPECT_FALSE(server->unprotect_rtp(own));

  auto report = kRtcp;
  ASSERT_TRUE(server->protect_rtcp(report));
  // The first 8 bytes of SRTCP, the header and sender SSRC, travel in the clear; byte 10 lies
  // behind them, in the encrypted part.
  report[10] ^= 0x40;
  EXPECT_FALSE(client->unprotect_rtcp(report));
  // Two bytes do not even hold an RTCP header, so this has to be refused by length before any
  // field is read.
  Bytes runt = {0x80, 200};
  EXPECT_FALSE(client->unprotect_rtcp(runt));
}

INSTANTIATE_TEST_SUITE_P(Profiles, RtcMediaSrtp, ::testing::Values(Profile::AeadAes128Gcm, Profile::Aes128CmSha1_80));

TEST(RtcMediaSrtpKeys, RefusesKeyingMaterialOfTheWrongLength) {
  const Bytes short_material(40, 1);
  const auto context = Context::create(Profile::AeadAes128Gcm, short_material, Side::Server);
  ASSERT_FALSE(context);
  // 56 is a 16-byte key and a 12-byte salt for each of the two directions.
  EXPECT_EQ(context.error(), "SRTP keying material has 40 bytes, expected 56");
  EXPECT_EQ(profile_from_id(7), Profile::AeadAes128Gcm);
  EXPECT_EQ(profile_from_id(1), Profile::Aes128CmSha1_80);
  EXPECT_FALSE(profile_from_id(8));
}

}  // namespace
}  // namespace ovindra::rtc::srtp
