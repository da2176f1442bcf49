// Video through the whole stack: after ICE and DTLS with the scripted browser, access units
// leave as SRTP that the browser's keys open, and the browser's RTCP comes back as events.

#include <gtest/gtest.h>

#include "rtc/rtp/video_sdp.hpp"
#include "unit/rtc/session.hpp"
#include "unit/rtc/rtp_reader.hpp"
#include "unit/rtc/sim.hpp"

namespace ovindra::rtc::testing {
namespace {

// What Chromium's answer keeps of the offered extensions.
constexpr std::string_view kAnswerExtensions =
    "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
    "a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time\r\n"
    "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
    "a=extmap:4 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay\r\n";

// Adds the browser's SRTP keys to a Session, so a test can open the stack's video and send RTCP
// back. connect_with_media() has to succeed before take_rtp() or send_rtcp(), because both use
// browser_srtp.
struct MediaSession : Session {
  void connect_with_media() {
    auto text = browser.answer(offer);
    // The extension lines go in just before the video direction line, which places them inside the
    // video section of the answer.
    const auto at = text.find("a=recvonly\r\n");
    ASSERT_NE(at, std::string::npos);
    text.insert(at, kAnswerExtensions);
    ASSERT_TRUE(stack.accept_answer(*pending, *parse_answer(text)));
    browser.send_check(local, link.now());
    ASSERT_TRUE(open_input());
    // The keys come out of the DTLS handshake, so they are read only after the channel has opened.
    auto keying = browser.srtp_keying();
    ASSERT_TRUE(keying) << keying.error();
    browser_srtp = std::move(*srtp::Context::create(keying->first, keying->second, srtp::Side::Client));
  }

  // The RTP the stack sent since the last call, opened with the browser's keys.
  std::vector<test::ParsedPacket> take_rtp() {
    // `seen` marks how far link.sent has been read. Each call continues from there, so a test can
    // separate a retransmission from the video it took earlier.
    std::vector<test::ParsedPacket> packets;
    for (; seen < link.sent.size(); ++seen) {
      // Decryption happens in place; working on a copy keeps the link's record as it was sent.
      auto bytes = link.sent[seen].bytes;
      // DTLS, STUN and RTCP share the same path and are skipped, but still count as seen.
      if (Stack::classify(bytes) != DatagramKind::Rtp) continue;
      EXPECT_TRUE(browser_srtp->unprotect_rtp(bytes));
      packets.push_back(*test::parse_packet(bytes, rtp::offered_extensions()));
    }
    return packets;
  }

  // Protects the packet with the browser's keys and hands it to the stack as if it came from the
  // browser's address.
  void send_rtcp(Bytes rtcp) {
    ASSERT_TRUE(browser_srtp->protect_rtcp(rtcp));
    const Receive input{.time = link.now(), .proto = Protocol::Udp, .source = browser_address, .destination = local, .bytes = rtcp};
    ASSERT_TRUE(stack.handle_input(input));
    // Gives the stack a moment of simulated time to report events and to send what the packet
    // asked for.
    link.run_for(5ms);
  }

  SocketAddress browser_address = address("10.0.0.2:5000");
  std::unique_ptr<srtp::Context> browser_srtp;
  std::size_t seen = 0;
};

// Overwrites bytes 8 to 11, where PLI and NACK keep the media SSRC, in big-endian order:
// 0xAABBCCDD puts 0xAA at byte 8. It does not suit FIR, which names its target further back.
Bytes with_ssrc(Bytes rtcp, std::uint32_t ssrc) {
  for (int i = 0; i < 4; ++i) rtcp[8 + i] = static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
  return rtcp;
}

TEST(RtcMediaStack, SendsVideoAsSrtpAndReportsTheViewersFeedback) {
  MediaSession session;
  auto* writer = session.stack.writer(session.video);
  EXPECT_EQ(writer, nullptr);  // nothing accepted yet
  session.connect_with_media();
  writer = session.stack.writer(session.video);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(session.stack.writer("7"), nullptr);

  const auto wall = std::chrono::system_clock::now();
  // The access unit is stamped 9000, and every packet cut from it has to carry that timestamp.
  ASSERT_TRUE(writer->write(108, wall, 9000, test::access_unit(20'000, true)));
  session.link.run_for(50ms);
  const auto packets = session.take_rtp();
  // 20,000 bytes would fill 17 datagrams of 1200 bytes with payload alone; RTP headers and SRTP
  // overhead take it to at least 18.
  ASSERT_GE(packets.size(), 18u);
  const auto ssrc = packets.front().packet.ssrc;
  for (const auto& p : packets) {
    EXPECT_EQ(p.packet.payload_type, 108);
    EXPECT_EQ(p.packet.timestamp, 9000u);
    EXPECT_EQ(p.mid, session.video);
    EXPECT_TRUE(p.transport_sequence);
  }
  // The marker tells the receiver that the access unit is complete, so it belongs on the last
  // packet.
  EXPECT_TRUE(packets.back().packet.marker);
  EXPECT_NE(session.offer.find("a=ssrc:" + std::to_string(ssrc) + " cname:"), std::string::npos);

  // A PLI and a NACK for the second packet.
  session.send_rtcp(with_ssrc(test::rtcp_pli(), ssrc));
  // With no bits in the mask, the NACK names a single packet, hence the single retransmission
  // expected below.
  session.send_rtcp(with_ssrc(test::rtcp_nack(packets[1].packet.sequence, 0), ssrc));
  const auto requests = events_of<EvKeyframeRequest>(session.link.events);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].mid, session.video);
  EXPECT_EQ(requests[0].kind, EvKeyframeRequest::Pli);
  // The video was taken above, so only what the stack sent in response is left. It uses its own
  // payload type and SSRC.
  const auto rtx = session.take_rtp();
  ASSERT_EQ(rtx.size(), 1u);
  EXPECT_EQ(rtx[0].packet.payload_type, 109);
  EXPECT_NE(rtx[0].packet.ssrc, ssrc);

  // Transport-wide feedback moves the estimate; statistics carry it.
  std::vector<test::Arrival> arrivals;
  std::int64_t at = 1'000'000;
  // Reports every packet as received, 500 microseconds apart: the first at 1,000,500, the second
  // at 1,001,000.
  for (const auto& p : packets) arrivals.push_back({*p.transport_sequence, at += 500});
  session.send_rtcp(test::write_transport_feedback(1, ssrc, 0, arrivals));
  // Longer than the one-second statistics interval, so at least one report follows the feedback.
  session.link.run_for(1500ms);
  EXPECT_FALSE(events_of<EvEgressBitrateEstimate>(session.link.events).empty());
  const auto stats = events_of<EvPeerStats>(session.link.events);
  ASSERT_FALSE(stats.empty());
  EXPECT_TRUE(stats.back().bwe_bps);
  const auto egress = events_of<EvMediaEgressStats>(session.link.events);
  ASSERT_FALSE(egress.empty());
  EXPECT_EQ(egress.back().nacks, 1u);
  EXPECT_EQ(egress.back().plis, 1u);
}

TEST(RtcMediaStack, RefusesVideoBeforeTheConnectionIsSecured) {
  // The browser never sends a check here, so the handshake cannot finish. The accepted answer is
  // enough to get a writer, but writing through it has to fail with an error instead of sending
  // unprotected video.
  MediaSession session;
  auto text = session.browser.answer(session.offer);
  ASSERT_TRUE(session.stack.accept_answer(*session.pending, *parse_answer(text)));
  auto* writer = session.stack.writer(session.video);
  ASSERT_NE(writer, nullptr);
  const auto written = writer->write(108, std::chrono::system_clock::now(), 0, test::access_unit(100, true));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "the connection is not secured yet");
}

}  // namespace
}  // namespace ovindra::rtc::testing
