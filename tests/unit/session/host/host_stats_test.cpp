#include "session/host/host_stats.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "session/host/stats_accumulator.hpp"
#include "support/started_log.hpp"
#include "utils/uuid_text.hpp"

namespace ovindra::session::host {
namespace {

const auto kId = *utils::parse_uuid("6f1c2b9e-0a4d-4f6e-9c1a-3b5d7e9f0a12");

media::PreviewStats sample(float fps, float cpu = 12.5f) {
  return {.encode_fps = fps, .bitrate_kbps = 2500, .latency_max_ms = 9.5f, .cpu_percent = cpu, .memory_mb = 180,
          .width = 1920, .height = 1080};
}

TEST(HostStatsTest, EveryKeyInOrderWithNullsForWhatIsMissing) {
  const auto before = host_stats(kId, sample(29.5f), PeerStatistics{}, 3'456'789, std::nullopt).serialize();
  EXPECT_EQ(before.dump(),
            R"({"sessionId":"6f1c2b9e-0a4d-4f6e-9c1a-3b5d7e9f0a12","fps":29.5,"bitrateKbps":2500,"targetKbps":3456,)"
            R"("estimateKbps":null,"rttMs":null,"lossPercent":null,"width":1920,"height":1080,"encoder":"",)"
            R"("hardware":false,"cpuPercent":12.5,"path":null})");

  media::PreviewStreamInfo stream;
  stream.encoder = {"VA-API H.264", true};
  PeerStatistics peer{.estimate_bps = 4'321'999, .path = "host 10.0.0.2:5000 → prflx 10.0.0.3:6000", .rtt_ms = 0.1f,
                      .loss_percent = 2.5f};
  const auto after = host_stats(kId, sample(NAN), peer, 3'000'000, stream).serialize();
  EXPECT_EQ(after["estimateKbps"], 4321);
  EXPECT_EQ(after["rttMs"].dump(), "0.1");  // the float's own decimal, not 0.10000000149011612
  EXPECT_EQ(after["lossPercent"], 2.5);
  EXPECT_EQ(after["encoder"], "VA-API H.264");
  EXPECT_EQ(after["hardware"], true);
  EXPECT_TRUE(after["fps"].is_null());  // not finite
  EXPECT_EQ(after["path"], "host 10.0.0.2:5000 → prflx 10.0.0.3:6000");
}

TEST(HostStatsAccumulatorTest, SummarisesEverySixtySamples) {
  HostStatsAccumulator accumulator;
  PeerStatistics peer{.rtt_ms = 20.0f, .loss_percent = 1.0f};
  for (int i = 1; i < 60; ++i) {
    PeerStatistics figures = i % 2 ? peer : PeerStatistics{.loss_percent = 4.0f};
    ASSERT_EQ(accumulator.add(sample(i == 7 ? 10.0f : 30.0f, i == 9 ? NAN : 10.0f), figures), std::nullopt) << i;
  }
  const auto summary = accumulator.add(sample(30.0f, 40.0f), peer);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->samples, 60u);
  EXPECT_FLOAT_EQ(summary->fps_avg, (60 * 30.0f - 20.0f) / 60);
  EXPECT_EQ(summary->fps_min, 10.0f);
  EXPECT_EQ(summary->bitrate_kbps, 2500u);
  EXPECT_EQ(summary->encode_ms_max, 9.5f);
  EXPECT_EQ(summary->cpu_max, 40.0f);  // the NaN sample left the maximum alone
  EXPECT_TRUE(std::isnan(summary->cpu_avg));
  EXPECT_EQ(summary->memory_mb, 180u);
  EXPECT_EQ(summary->rtt_ms, 20.0f);  // of the 31 samples that had one
  EXPECT_EQ(summary->loss_max, 4.0f);

  // The 61st sample starts a new minute.
  for (int i = 0; i < 59; ++i) ASSERT_EQ(accumulator.add(sample(25.0f), PeerStatistics{}), std::nullopt);
  const auto second = accumulator.add(sample(25.0f), PeerStatistics{});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->fps_avg, 25.0f);
  EXPECT_EQ(second->rtt_ms, std::nullopt);
  EXPECT_EQ(second->loss_max, std::nullopt);
}

TEST(HostStatsAccumulatorTest, TheSummaryLine) {
  testing::started_log_folder();
  log_minute_summary({.samples = 60, .fps_avg = 29.96f, .fps_min = 24.4f, .bitrate_kbps = 2500, .encode_ms_max = 9.5f,
                      .cpu_avg = 12.34f, .cpu_max = 20.0f, .memory_mb = 180, .rtt_ms = std::nullopt, .loss_max = 0.5f},
                     "relay 192.0.2.1:3478 → host 10.0.0.3:6000");
  EXPECT_NE(testing::log_text().find("sharing: last minute fps_avg=30.0 fps_min=24 bitrate_kbps=2500 encode_ms_max=10 "
                                     "cpu_avg=12.3 cpu_max=20.0 memory_mb=180 rtt_ms=None loss_max=Some(0.5) "
                                     "path=Some(\"relay 192.0.2.1:3478 → host 10.0.0.3:6000\")"),
            std::string::npos)
      << testing::log_text();
}

}  // namespace
}  // namespace ovindra::session::host
