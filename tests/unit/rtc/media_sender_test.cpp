/*
 * Drives the media sender against a simulated viewer, on a clock that moves only when a test moves
 * it. Access units go in through write, pump carries the resulting datagrams to the viewer, and
 * RTCP made by the tests goes back through handle_rtcp, normally protected by the viewer first.
 * The checks then read what the viewer received, the sender's events and its statistics. Order
 * matters: time has to be pumped before packets, reports or probes can be seen.
 */
#include "rtc/rtp/media_sender.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "rtc/rtcp/sender_report.hpp"
#include "unit/rtc/sim.hpp"

namespace ovindra::rtc::test {
namespace {

// The tests tie the two clocks together: a frame written at kStart carries kWall, so the wall time
// of a later instant is kWall plus the time since kStart.
const Instant kStart = Instant{} + 1000s;
const auto kWall = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

// Runs the sender alone until `until`, handing every datagram to the viewer as it leaves.
void pump(rtp::MediaSender& sender, Viewer& viewer, Instant& now, Instant until) {
  while (true) {
    sender.handle_timeout(now);
    // The sender is asked until it has nothing more for this instant; only then does time jump to
    // its next deadline.
    while (true) {
      auto datagram = sender.poll_transmit(now);
      // A failed ASSERT returns from pump only, so the calling test goes on with what the viewer
      // has by then.
      ASSERT_TRUE(datagram) << datagram.error();
      if (!*datagram) break;
      viewer.receive(**datagram, now);
    }
    // Moves on by at least 1 ns, so a deadline at or before now cannot hold the loop in place.
    const auto next = std::max(sender.next_timeout(), now + 1ns);
    if (next > until) break;
    now = next;
  }
  // A deadline exactly at `until` has been served; a later one is left for the next call, which
  // starts from here.
  now = until;
}

std::vector<rtp::MediaEvent> events(rtp::MediaSender& sender) {
  std::vector<rtp::MediaEvent> out;
  while (auto event = sender.poll_event()) out.push_back(std::move(*event));
  return out;
}

// Returns pointers to the viewer's records, not copies. Passing kRtxSsrc selects retransmissions
// and probes instead of the media itself.
std::vector<const Received*> media(const Viewer& viewer, std::uint32_t ssrc = kSsrc) {
  std::vector<const Received*> out;
  for (const auto& r : viewer.received()) {
    if (r.rtp.packet.ssrc == ssrc) out.push_back(&r);
  }
  return out;
}

TEST(RtcMediaSender, SendsAKeyFrameAsOneMarkedAccessUnitSpreadOverAFewMilliseconds) {
  auto now = kStart;
  auto sender = make_sender(now);
  Viewer viewer;
  ASSERT_TRUE(sender->write(108, kWall, 90'000, access_unit(150'000, true), now));
  pump(*sender, viewer, now, kStart + 100ms);

  const auto packets = media(viewer);
  ASSERT_GT(packets.size(), 120u);
  const auto& first = packets.front()->rtp;
  EXPECT_EQ(first.packet.payload[0] & 0x1F, 24);  // SPS and PPS in a STAP-A
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const auto& p = packets[i]->rtp;
    // Numbers start at 65530 and wrap: packet 5 has 65535, packet 6 has 0. The transport-wide
    // sequence below counts separately, from 1.
    EXPECT_EQ(p.packet.sequence, static_cast<std::uint16_t>(65530 + i));
    EXPECT_EQ(p.packet.timestamp, 90'000u);
    EXPECT_EQ(p.packet.payload_type, 108);
    EXPECT_EQ(p.packet.marker, i + 1 == packets.size());
    EXPECT_EQ(p.mid, "0");
    EXPECT_EQ(p.transport_sequence, i + 1);
    EXPECT_EQ(p.playout_delay, std::make_pair(std::uint16_t{0}, std::uint16_t{0}));
    EXPECT_LE(packets[i]->size, 1200u);
  }
  // Paced: not one burst, yet out within two frame intervals at 60 fps.
  const auto spread = packets.back()->at - packets.front()->at;
  // 150 000 bytes are 1.2 Mbit, which would take 400 ms at the default estimate of 3 Mbit/s, so
  // the upper bound holds only if a long queue is sent much faster than the estimate.
  EXPECT_GT(spread, 20ms);
  EXPECT_LE(spread, 34ms);
  std::size_t together = 1;
  for (std::size_t i = 1; i < packets.size(); ++i) {
    // Length of the current run of packets sent at the same instant; it falls back to 1 as soon as
    // the time differs.
    together = packets[i]->at == packets[i - 1]->at ? together + 1 : 1;
    EXPECT_LE(together, 8u);
  }
}

TEST(RtcMediaSender, AHighEstimateLetsAKeyFrameOutWithinOneFrameInterval) {
  auto now = kStart;
  auto sender = make_sender(now, sender_config(40'000'000));
  Viewer viewer;
  ASSERT_TRUE(sender->write(108, kWall, 0, access_unit(150'000, true), now));
  pump(*sender, viewer, now, kStart + 100ms);
  const auto packets = media(viewer);
  // One frame at 60 fps lasts 16 667 us. The 1.2 Mbit would take 30 ms at 40 Mbit/s, so pacing has
  // to run well above the estimate here too.
  EXPECT_LT(packets.back()->at - packets.front()->at, 16'667us);
}

TEST(RtcMediaSender, AnswersNacksWithRtxOnceARoundTrip) {
  auto now = kStart;
  auto sender = make_sender(now);
  Viewer viewer;
  ASSERT_TRUE(sender->write(108, kWall, 3000, access_unit(5000, false), now));
  pump(*sender, viewer, now, now + 50ms);
  const auto originals = media(viewer);
  // The checks below index originals 1 and 3, which are 65530 + 1 = 65531 and 65530 + 3 = 65533.
  // Bit 1 of the NACK mask means the first number plus 2.
  ASSERT_GE(originals.size(), 5u);

  // 65531 and 65533 (bit 1 of the mask), across the wrap 65535 -> 0; 40000 was never sent.
  for (const auto& nack : {rtcp_nack(65531, 0b10), rtcp_nack(40000, 0)}) ASSERT_TRUE(sender->handle_rtcp(viewer.protect(nack), now));
  pump(*sender, viewer, now, now + 10ms);
  // Repeated at once: already answered.
  ASSERT_TRUE(sender->handle_rtcp(viewer.protect(rtcp_nack(65531, 0)), now));
  pump(*sender, viewer, now, now + 10ms);

  const auto rtx = media(viewer, kRtxSsrc);
  ASSERT_EQ(rtx.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& original = originals[i == 0 ? 1 : 3]->rtp.packet;
    const auto& packet = rtx[i]->rtp.packet;
    EXPECT_EQ(packet.payload_type, 109);
    EXPECT_EQ(packet.sequence, 100 + i);
    EXPECT_EQ(packet.timestamp, original.timestamp);
    // An RTX payload leads with the original sequence number, high byte first, so 65531 gives 0xFF
    // 0xFB. The packet's own sequence belongs to the RTX stream, which starts at 100 here.
    Bytes expected = {static_cast<std::uint8_t>(original.sequence >> 8), static_cast<std::uint8_t>(original.sequence)};
    expected.insert(expected.end(), original.payload.begin(), original.payload.end());
    EXPECT_EQ(packet.payload, expected);
    EXPECT_TRUE(rtx[i]->rtp.transport_sequence);  // counted by the estimate like any packet
  }

  // After a round trip the same loss is answered again.
  now += 30ms;
  ASSERT_TRUE(sender->handle_rtcp(viewer.protect(rtcp_nack(65531, 0)), now));
  pump(*sender, viewer, now, now + 10ms);
  EXPECT_EQ(media(viewer, kRtxSsrc).size(), 3u);
  // Messages are counted, not packets resent: four came in, including the one for 40000 and the
  // early repeat, and three packets went out.
  EXPECT_EQ(sender->stats().nacks, 4u);
}

TEST(RtcMediaSender, ProbesOnceFeedbackFlowsWithRecentPacketsAsRtxAfterTheQueuedMedia) {
  auto now = kStart;
  auto sender = make_sender(now);
  Viewer viewer;
  ASSERT_TRUE(sender->write(108, kWall, 0, access_unit(30'000, true), now));
  pump(*sender, viewer, now, now + 100ms);
  EXPECT_TRUE(media(viewer, kRtxSsrc).empty()) << "no probe without feedback";

  ASSERT_TRUE(sender->handle_rtcp(*viewer.feedback(kStart), now));
  // Written right after the feedback that permits probing, with no time between, so that probes
  // and queued media compete for the same moment.
  ASSERT_TRUE(sender->write(108, kWall + 100ms, 9000, access_unit(20'000, false), now));
  pump(*sender, viewer, now, now + 200ms);
  const auto originals = media(viewer);
  const auto probes = media(viewer, kRtxSsrc);
  ASSERT_FALSE(probes.empty());
  // Not on top of the frame that waited: after its last packet.
  EXPECT_GE(probes.front()->at, originals.back()->at);
  std::size_t bytes = 0;
  for (const auto* probe : probes) {
    const auto& payload = probe->rtp.packet.payload;
    ASSERT_GE(payload.size(), 2u);
    // The two leading bytes name the original, so each probe can be traced to a media packet the
    // viewer received and compared with it.
    const auto sequence = static_cast<std::uint16_t>(payload[0] << 8 | payload[1]);
    const auto original = std::find_if(originals.begin(), originals.end(), [&](const Received* r) { return r->rtp.packet.sequence == sequence; });
    ASSERT_NE(original, originals.end());
    EXPECT_TRUE(std::equal(payload.begin() + 2, payload.end(), (*original)->rtp.packet.payload.begin(), (*original)->rtp.packet.payload.end()));
    EXPECT_TRUE(probe->rtp.transport_sequence);
    bytes += probe->size;
  }
  // Two clusters, at 3 and 6 times the estimate for 15 ms each, one after the other.
  EXPECT_GE(bytes, static_cast<std::size_t>((9e6 + 18e6) / 8 * 0.015));
  // The clusters need 27e6 / 8 * 0.015 = 50 625 bytes. Each may overshoot by less than one packet
  // of up to 1200 bytes, hence the slack of 2400.
  EXPECT_LT(bytes, static_cast<std::size_t>((9e6 + 18e6) / 8 * 0.015) + 2 * 1200);
  const auto span_ms = std::chrono::duration<double, std::milli>(probes.back()->at - probes.front()->at).count();
  // A millisecond's worth of packets goes out together, so a 15 ms cluster spans about 14 ms and
  // the two give 28.
  EXPECT_NEAR(span_ms, 28, 2);
}

TEST(RtcMediaSender, TurnsPliAndFirIntoKeyFrameRequestsAndReportsRemb) {
  auto now = kStart;
  auto sender = make_sender(now);
  Viewer viewer;
  Bytes compound = rtcp_pli();
  // Two of these parts must leave no trace: the PLI for 0x999, which is not this sender's SSRC,
  // and the second FIR with number 1, a repeat. That leaves one PLI, two FIRs and the REMB.
  for (const auto& part : {rtcp_pli(0x999), rtcp_fir(1), rtcp_fir(1), rtcp_fir(2)}) compound.insert(compound.end(), part.begin(), part.end());
  const Bytes remb = {0x8F, 206, 0, 5, 0, 0, 0, 1, 0, 0, 0, 0, 'R', 'E', 'M', 'B', 1, 14, 0xDC, 0x6C, 0x11, 0x22, 0x33, 0x44};
  compound.insert(compound.end(), remb.begin(), remb.end());
  ASSERT_TRUE(sender->handle_rtcp(viewer.protect(compound), now));

  const auto out = events(*sender);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(std::get<rtp::KeyframeRequest>(out[0]).kind, rtp::KeyframeRequest::Pli);
  EXPECT_EQ(std::get<rtp::KeyframeRequest>(out[1]).kind, rtp::KeyframeRequest::Fir);
  EXPECT_EQ(std::get<rtp::KeyframeRequest>(out[2]).kind, rtp::KeyframeRequest::Fir);  // a new FIR sequence number
  const auto& estimate = std::get<rtp::EgressBitrateEstimate>(out[3]);
  EXPECT_EQ(estimate.kind, rtp::EgressBitrateEstimate::Remb);
  EXPECT_EQ(estimate.bps, 1'500'000);
  EXPECT_EQ(sender->stats().plis, 1u);
  EXPECT_EQ(sender->stats().firs, 2u);
  EXPECT_EQ(sender->stats().bwe_bps, 3'000'000);  // REMB does not move the estimate
}

TEST(RtcMediaSender, SendsSenderReportsAndMeasuresTheRoundTripFromReceiverReports) {
  auto now = kStart;
  auto sender = make_sender(now);
  Viewer viewer;
  ASSERT_TRUE(sender->write(108, kWall, 90'000, access_unit(1000, true), now));
  pump(*sender, viewer, now, kStart + 2500ms);

  // One at once, then about once a second.
  ASSERT_EQ(viewer.rtcp().size(), 3u);
  const auto& report = viewer.rtcp().front();
  ASSERT_EQ(report[1], 200);
  std::uint64_t ntp = 0;
  // Bytes 8 to 15 of a sender report hold the NTP time, high byte first. The packet count follows
  // in bytes 20 to 23, of which the check below reads the lowest.
  for (int i = 8; i < 16; ++i) ntp = ntp << 8 | report[i];
  EXPECT_EQ(ntp, rtcp::ntp_from_wall(kWall).value);
  EXPECT_EQ(report[23], 1);  // one packet so far
  const auto later = viewer.rtcp()[2];
  std::uint32_t rtp_time = 0;
  for (int i = 16; i < 20; ++i) rtp_time = rtp_time << 8 | later[i];
  // The third report leaves 2 s after the frame, so its RTP time is 90 000 + 180 000 = 270 000,
  // although no frame was written with that timestamp.
  EXPECT_EQ(rtp_time, 90'000u + 2 * 90'000u);  // the media clock advanced with the wall clock

  // The viewer held our last report 10 ms and its answer took 40 ms in all.
  const std::uint32_t lsr = rtcp::ntp_from_wall(kWall + 2s).compact();
  now = kStart + 2s + 40ms;
  // The delay of 655 is in units of 1/65536 s, about 10 ms, so the round trip is 40 - 10 = 30 ms.
  // The loss of 64 is in 1/256, which gives 0.25.
  ASSERT_TRUE(sender->handle_rtcp(viewer.protect(rtcp_receiver_report(64, lsr, 655)), now));
  const auto stats = sender->stats();
  ASSERT_TRUE(stats.rtt);
  const double rtt_ms = std::chrono::duration<double, std::milli>(*stats.rtt).count();
  EXPECT_NEAR(rtt_ms, 30.0, 0.1);
  EXPECT_EQ(stats.loss_fraction, 0.25f);
  EXPECT_GT(stats.bytes_sent, 1000u);

  // Statistics come as an event once a second.
  pump(*sender, viewer, now, kStart + 3100ms);
  std::size_t stats_events = 0;
  // The events are drained here for the first time, so the count covers the whole 3.1 s; other
  // kinds add 0.
  for (const auto& event : events(*sender)) stats_events += std::holds_alternative<rtp::EgressStats>(event);
  EXPECT_EQ(stats_events, 3u);
}

TEST(RtcMediaSender, RefusesUnknownPayloadTypesAndForgedRtcp) {
  auto now = kStart;
  auto sender = make_sender(now);
  Viewer viewer;
  const auto written = sender->write(96, kWall, 0, access_unit(100, true), now);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "payload type 96 is not negotiated");

  auto forged = viewer.protect(rtcp_pli());
  // Byte 9 lies past the 8 header bytes that SRTCP leaves in the clear, so the header still reads
  // well and only authentication can catch the change.
  forged[9] ^= 1;
  EXPECT_FALSE(sender->handle_rtcp(forged, now));
  EXPECT_FALSE(sender->handle_rtcp(rtcp_pli(), now));  // not protected at all
  // Both refused packets were PLIs, so an event here would mean that RTCP was acted on before it
  // was authenticated.
  EXPECT_TRUE(events(*sender).empty());
}

}  // namespace
}  // namespace ovindra::rtc::test
