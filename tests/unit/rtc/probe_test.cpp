// Probing alone: the clusters asked for, how they are sent, and what their feedback shows.

#include <gtest/gtest.h>

#include "rtc/bwe/probe_controller.hpp"
#include "rtc/bwe/probe_estimator.hpp"
#include "rtc/bwe/prober.hpp"

namespace ovindra::rtc::bwe {
namespace {

using namespace std::chrono_literals;
const Instant kStart = Instant{} + 10s;

std::vector<double> rates(const std::vector<ProbeCluster>& clusters) {
  std::vector<double> out;
  for (const auto& c : clusters) out.push_back(c.bps);
  return out;
}

TEST(RtcMediaProbe, ControllerProbesAtStartFurtherOnSuccessAndPeriodicallyBelowTheCeiling) {
  ProbeController controller;
  auto now = kStart;
  const auto first = controller.poll(3e6, 100e6, 100e6, now);
  EXPECT_EQ(rates(first), (std::vector<double>{9e6, 18e6}));
  EXPECT_TRUE(controller.poll(3e6, 100e6, 100e6, now).empty());

  // The earlier cluster's result does not lead on; the last one's does, when it reached 70 %.
  controller.on_result(first[0].id, 9e6, 100e6);
  EXPECT_TRUE(controller.poll(9e6, 100e6, 100e6, now).empty());
  controller.on_result(first[1].id, 16e6, 100e6);
  const auto further = controller.poll(16e6, 100e6, 100e6, now);
  EXPECT_EQ(rates(further), (std::vector<double>{32e6}));
  controller.on_result(further[0].id, 20e6, 100e6);  // below 70 %: the path is full
  EXPECT_TRUE(controller.poll(20e6, 100e6, 100e6, now + 2s).empty());

  // Every few seconds at twice the estimate, never above the ceiling, none close to it.
  EXPECT_EQ(rates(controller.poll(20e6, 100e6, 100e6, now + ProbeController::kPeriodicInterval)), (std::vector<double>{40e6}));
  now += 2 * ProbeController::kPeriodicInterval;
  EXPECT_EQ(rates(controller.poll(60e6, 100e6, 100e6, now)), (std::vector<double>{100e6}));
  controller.on_result(0, 0, 100e6);
  EXPECT_TRUE(controller.poll(98e6, 100e6, 100e6, now + 2 * ProbeController::kPeriodicInterval).empty());
}

TEST(RtcMediaProbe, ControllerSearchesBeyondWhatIsWantedOnlyOnSuccess) {
  // 8 Mbit/s wanted: each success still leads on towards the path's top, but once the estimate
  // has what is wanted no periodic probe follows.
  ProbeController controller;
  auto clusters = controller.poll(3e6, 8e6, 200e6, kStart);
  ASSERT_EQ(clusters.size(), 2u);
  controller.on_result(clusters[1].id, 18e6, 200e6);
  EXPECT_EQ(rates(controller.poll(16e6, 8e6, 200e6, kStart)), (std::vector<double>{36e6}));
  EXPECT_TRUE(controller.poll(16e6, 8e6, 200e6, kStart + 4 * ProbeController::kPeriodicInterval).empty());
  EXPECT_EQ(rates(controller.poll(5e6, 8e6, 200e6, kStart + 5 * ProbeController::kPeriodicInterval)), (std::vector<double>{10e6}));
}

TEST(RtcMediaProbe, ControllerGivesUpWaitingForALostResult) {
  ProbeController controller;
  const auto first = controller.poll(3e6, 100e6, 100e6, kStart);
  ASSERT_EQ(first.size(), 2u);
  // No result ever comes: the periodic probe still follows.
  EXPECT_EQ(rates(controller.poll(3e6, 100e6, 100e6, kStart + ProbeController::kPeriodicInterval)), (std::vector<double>{6e6}));
}

TEST(RtcMediaProbe, ProberSendsEachClusterAtItsRateForItsDurationWithEnoughPackets) {
  struct Case {
    double bps;
    std::size_t size;
    int packets;  // at least five, else as many as 15 ms at the rate take
  };
  for (const auto& c : {Case{8e6, 1000, 15}, Case{1e6, 1000, 5}, Case{80e6, 1200, 125}}) {
    SCOPED_TRACE(c.bps);
    Prober prober;
    prober.add({1, c.bps});
    prober.add({2, c.bps});
    auto now = kStart;
    int sent = 0;
    ProbeTag tag;
    Instant last{};
    while (!tag.last) {
      ASSERT_TRUE(prober.due(now) || *prober.next_send_time() > now);
      if (!prober.due(now)) now = *prober.next_send_time();
      tag = prober.on_sent(c.size, now);
      EXPECT_EQ(tag.cluster, 1);
      last = now;
      ++sent;
    }
    EXPECT_EQ(sent, c.packets);
    // Sent at the cluster's rate: a millisecond's worth goes together.
    const double expected_s = std::max(0.0, (static_cast<double>(c.size) * (sent - 1) * 8 / c.bps) - 0.001);
    EXPECT_NEAR(std::chrono::duration<double>(last - kStart).count(), expected_s, 1e-6);
    // The next cluster follows at once.
    EXPECT_TRUE(prober.due(last));
    EXPECT_EQ(prober.on_sent(c.size, last).cluster, 2);
  }
}

PacketResult result(int i, Instant sent, std::optional<std::int64_t> arrival_us, bool last) {
  return {.sequence = i, .sent_at = sent, .size = 1000, .arrival_us = arrival_us, .probe = ProbeTag{7, last}};
}

TEST(RtcMediaProbe, EstimatorTellsTheRateAProbeArrivedAt) {
  // Ten packets of 1000 bytes sent 1 ms apart (8 Mbit/s), received `spacing` apart.
  struct Case {
    const char* name;
    std::int64_t spacing_us;
    int lost;  // of the middle packets
    std::optional<double> bps;
  };
  for (const auto& c : {Case{"as sent", 1000, 0, 8e6}, Case{"faster than sent: the send rate", 500, 0, 8e6},
                        Case{"slower: a little below what arrived", 1250, 0, 0.95 * 6.4e6},
                        Case{"more than twice as slow: nothing", 2500, 0, std::nullopt},
                        Case{"most lost: nothing", 1000, 5, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    ProbeEstimator estimator;
    std::optional<ProbeResult> outcome;
    for (int i = 0; i < 10; ++i) {
      const bool lost = i >= 2 && i < 2 + c.lost;
      const auto r = result(i, kStart + i * 1ms, lost ? std::nullopt : std::optional(i * c.spacing_us), i == 9);
      outcome = estimator.on_result(r);
      if (i < 9) {
        EXPECT_FALSE(outcome);
      }
    }
    ASSERT_EQ(outcome.has_value(), c.bps.has_value());
    if (outcome) {
      EXPECT_EQ(outcome->cluster, 7);
      EXPECT_NEAR(outcome->bps, *c.bps, 1);
    }
  }
  // Packets of no probe say nothing.
  ProbeEstimator estimator;
  EXPECT_FALSE(estimator.on_result({.sequence = 1, .sent_at = kStart, .size = 1000, .arrival_us = 0}));
}

}  // namespace
}  // namespace ovindra::rtc::bwe
