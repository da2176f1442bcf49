/*
 * Drives the pacer with a made-up clock, so send times can be compared exactly and no test sleeps.
 * Packets are enqueued at a chosen instant and popped either directly or through drain, which
 * follows next_send_time and returns each sequence number with its time. The tests cover the
 * spacing between packets, the precedence of retransmissions and the limit on how long a queue may
 * take.
 */
#include "rtc/bwe/pacer.hpp"

#include <gtest/gtest.h>

namespace ovindra::rtc::bwe {
namespace {

using namespace std::chrono_literals;
const Instant kStart = Instant{} + 10s;

rtp::Packet packet(std::uint16_t sequence, std::size_t size = 1000) {
  return {.payload_type = 108, .marker = false, .sequence = sequence, .timestamp = 0, .ssrc = 1, .payload = rtp::Bytes(size)};
}

// Pops everything, each packet at the first moment the pacer allows; returns the send times.
std::vector<std::pair<std::uint16_t, Instant>> drain(Pacer& pacer, Instant now) {
  std::vector<std::pair<std::uint16_t, Instant>> sent;
  while (auto next = pacer.next_send_time()) {
    // A due time may already lie behind the clock, which must not run backwards.
    now = std::max(now, *next);
    auto item = pacer.pop(now);
    EXPECT_TRUE(item) << "due but refused";
    if (!item) break;
    sent.emplace_back(item->packet.sequence, now);
  }
  return sent;
}

TEST(RtcMediaPacer, SpacesPacketsAtTheMultipleOfTheEstimate) {
  Pacer pacer(8'000'000, 0);  // 20 Mbit/s: a 1000-byte packet every 400 us
  for (std::uint16_t i = 0; i < 5; ++i) pacer.enqueue(packet(i), Pacer::Kind::Media, kStart);
  // Not earlier than its time.
  ASSERT_TRUE(pacer.pop(kStart));
  EXPECT_FALSE(pacer.pop(kStart + 399us));
  const auto sent = drain(pacer, kStart);
  ASSERT_EQ(sent.size(), 4u);
  // Packet 0 went out at kStart, so the other four leave 400, 800, 1200 and 1600 us after it.
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].second - kStart, 400us * (i + 1));

  // Idle time builds no burst: after a pause the second packet waits again.
  const auto later = kStart + 1s;
  for (std::uint16_t i = 10; i < 12; ++i) pacer.enqueue(packet(i), Pacer::Kind::Media, later);
  const auto again = drain(pacer, later);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].second, later);
  EXPECT_EQ(again[1].second - later, 400us);
}

TEST(RtcMediaPacer, SendsRetransmissionsFirst) {
  Pacer pacer(8'000'000, 0);
  for (std::uint16_t i = 0; i < 3; ++i) pacer.enqueue(packet(i), Pacer::Kind::Media, kStart);
  ASSERT_EQ(pacer.pop(kStart)->packet.sequence, 0);
  // Queued behind packets 1 and 2, yet expected out before them.
  pacer.enqueue(packet(99), Pacer::Kind::Retransmission, kStart);
  const auto sent = drain(pacer, kStart);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].first, 99);
  EXPECT_EQ(pacer.queued_bytes(), 0u);
}

TEST(RtcMediaPacer, DrainsALargeQueueWithinTheLatencyBoundAtAnyEstimate) {
  Pacer pacer(100'000, 40);
  // The payloads alone are 130 * 1150 * 8 = 1,196,000 bits, about 12 s at the bare estimate of
  // 100,000 bit/s.
  for (std::uint16_t i = 0; i < 130; ++i) pacer.enqueue(packet(i, 1150), Pacer::Kind::Media, kStart);
  const auto sent = drain(pacer, kStart);
  ASSERT_EQ(sent.size(), 130u);
  EXPECT_LE(sent.back().second - kStart, Pacer::kMaxQueueDelay);
  // The lower bound matters too: sending the whole queue in one burst would also meet the upper
  // one.
  EXPECT_GT(sent.back().second - kStart, Pacer::kMaxQueueDelay * 9 / 10);
}

}  // namespace
}  // namespace ovindra::rtc::bwe
