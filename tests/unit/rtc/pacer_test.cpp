#include "rtc/bwe/pacer.hpp"

#include <gtest/gtest.h>

namespace ovindra::rtc::bwe {
namespace {

using namespace std::chrono_literals;
const Instant kStart = Instant{} + 10s;

rtp::Packet packet(std::uint16_t sequence, std::size_t size = 1000) {
  return {.payload_type = 108, .marker = false, .sequence = sequence, .timestamp = 0, .ssrc = 1, .payload = rtp::Bytes(size)};
}

// Pops everything, each packet at the first moment the pacer allows (or `late` after it, as a
// loaded machine's timer fires); returns the send times.
std::vector<std::pair<std::uint16_t, Instant>> drain(Pacer& pacer, Instant now, std::chrono::nanoseconds late = {}) {
  std::vector<std::pair<std::uint16_t, Instant>> sent;
  while (auto next = pacer.next_send_time()) {
    if (*next > now) now = *next + late;
    auto item = pacer.pop(now);
    EXPECT_TRUE(item) << "due but refused";
    if (!item) break;
    for (; item; item = pacer.pop(now)) sent.emplace_back(item->packet.sequence, now);
  }
  return sent;
}

TEST(RtcMediaPacer, SpacesPacketsAtTheMultipleOfTheEstimate) {
  // 20 Mbit/s: a 1000-byte packet every 400 us, a millisecond's worth at a time.
  Pacer pacer(8'000'000, 0);
  for (std::uint16_t i = 0; i < 20; ++i) pacer.enqueue(packet(i), Pacer::Kind::Media, kStart);
  const auto sent = drain(pacer, kStart);
  ASSERT_EQ(sent.size(), 20u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].second - kStart, std::max<std::chrono::nanoseconds>(0us, 400us * i - 1ms)) << i;
  }
  // Not earlier than its time.
  pacer.enqueue(packet(30), Pacer::Kind::Media, sent.back().second);
  EXPECT_FALSE(pacer.pop(sent.back().second));
  ASSERT_EQ(drain(pacer, sent.back().second).size(), 1u);

  // Idle time builds no larger burst: after a pause the fourth packet waits again.
  const auto later = kStart + 1s;
  for (std::uint16_t i = 40; i < 45; ++i) pacer.enqueue(packet(i), Pacer::Kind::Media, later);
  const auto again = drain(pacer, later);
  ASSERT_EQ(again.size(), 5u);
  EXPECT_EQ(again[2].second, later);
  EXPECT_EQ(again[3].second - later, 200us);
  EXPECT_EQ(again[4].second - later, 600us);
}

TEST(RtcMediaPacer, PacesAtACapacityShownAboveTheMultipleOfTheEstimate) {
  struct Case {
    double capacity_bps;
    std::chrono::microseconds spacing;
  };
  // 8 Mbit/s: 20 Mbit/s from the estimate alone; 40 Mbit/s shown by a probe; less is no reason to slow.
  for (const auto& c : {Case{0, 400us}, Case{40e6, 200us}, Case{1e6, 400us}}) {
    SCOPED_TRACE(c.capacity_bps);
    Pacer pacer(8'000'000, 0);
    pacer.set_estimate(8'000'000, c.capacity_bps);
    for (std::uint16_t i = 0; i < 20; ++i) pacer.enqueue(packet(i), Pacer::Kind::Media, kStart);
    const auto sent = drain(pacer, kStart);
    ASSERT_EQ(sent.size(), 20u);
    EXPECT_EQ(sent.back().second - kStart, c.spacing * 19 - 1ms);
  }
}

TEST(RtcMediaPacer, SendsRetransmissionsFirst) {
  Pacer pacer(8'000'000, 0);
  for (std::uint16_t i = 0; i < 3; ++i) pacer.enqueue(packet(i), Pacer::Kind::Media, kStart);
  ASSERT_EQ(pacer.pop(kStart)->packet.sequence, 0);
  pacer.enqueue(packet(99), Pacer::Kind::Retransmission, kStart);
  const auto sent = drain(pacer, kStart);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].first, 99);
  EXPECT_EQ(pacer.queued_bytes(), 0u);
}

TEST(RtcMediaPacer, DrainsALargeQueueWithinTheLatencyBoundAtAnyEstimate) {
  Pacer pacer(100'000, 40);
  for (std::uint16_t i = 0; i < 130; ++i) pacer.enqueue(packet(i, 1150), Pacer::Kind::Media, kStart);
  const auto sent = drain(pacer, kStart);
  ASSERT_EQ(sent.size(), 130u);
  EXPECT_LE(sent.back().second - kStart, Pacer::kMaxQueueDelay);
  EXPECT_GT(sent.back().second - kStart, Pacer::kMaxQueueDelay * 9 / 10);
}

TEST(RtcMediaPacer, ATimerThatFiresLateDoesNotSlowTheRate) {
  // 50 Mbit/s: 130 packets of 1190 bytes take 24.8 ms, also when every wake-up is more than a
  // burst late.
  Pacer pacer(20'000'000, 40);
  for (std::uint16_t i = 0; i < 130; ++i) pacer.enqueue(packet(i, 1150), Pacer::Kind::Media, kStart);
  const auto sent = drain(pacer, kStart, 1800us);
  ASSERT_EQ(sent.size(), 130u);
  EXPECT_LT(sent.back().second - kStart, 27ms);
}

}  // namespace
}  // namespace ovindra::rtc::bwe
