// The per-second sample: rates over the window, conversions that saturate, and the process's cost.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "encoder/h264_encoder.hpp"
#include "media/process_usage.hpp"
#include "media/stats_window.hpp"

namespace ovindra::media {
namespace {

using namespace std::chrono_literals;
using Clock = StatsWindow::Clock;

TEST(StatsSample, RatesOverTheWindow) {
  const auto start = Clock::now();
  StatsWindow window(start, 100);
  for (int i = 0; i < 30; ++i) window.count({std::vector<std::uint8_t>(1000), 0, 2000 + i * 100, i % 10 == 0});
  window.count({{}, 0, -50, false});  // a latency below zero counts as it is
  const PreviewStats stats = sample(window, start + 1250ms, 131, nullptr, {12.5f, 99});
  EXPECT_FLOAT_EQ(stats.capture_fps, 24.8f);
  EXPECT_FLOAT_EQ(stats.encode_fps, 24.8f);
  EXPECT_EQ(stats.bitrate_kbps, 192u);  // 30,000 bytes in 1.25 s
  EXPECT_FLOAT_EQ(stats.latency_avg_ms, (30 * 2000 + 100 * 435 - 50) / 31.0f / 1000.0f);
  EXPECT_FLOAT_EQ(stats.latency_max_ms, 4.9f);
  EXPECT_EQ(stats.keyframes, 3u);
  EXPECT_FLOAT_EQ(stats.cpu_percent, 12.5f);
  EXPECT_EQ(stats.memory_mb, 99u);
  // No encoder yet: no size and no target.
  EXPECT_EQ(stats.width, 0u);
  EXPECT_EQ(stats.height, 0u);
  EXPECT_EQ(stats.bitrate_target_kbps, 0u);
}

TEST(StatsSample, EmptyWindowsAndAFallingCounterGiveZeros) {
  const auto start = Clock::now();
  const StatsWindow window(start, 50);
  const PreviewStats stats = sample(window, start + 1s, 40, nullptr, {});
  EXPECT_EQ(stats, PreviewStats{});

  StatsWindow thirty(start, 0);
  for (int i = 0; i < 30; ++i) thirty.count({{1}, 0, 0, false});
  EXPECT_FLOAT_EQ(sample(thirty, start + 1250ms, 0, nullptr, {}).encode_fps, 24.0f);
  // A window that took no time is counted as one millisecond.
  EXPECT_FLOAT_EQ(sample(thirty, start, 0, nullptr, {}).encode_fps, 30000.0f);
}

TEST(StatsSample, TheEncoderGivesSizeAndTarget) {
  const auto config = encoder::derive_encoder_config(640, 480, 30, encoder::VideoQuality::Balanced,
                                                     encoder::EncoderKind::Software);
  auto h264 = encoder::create_software_encoder(config, Clock::now());
  ASSERT_TRUE(h264) << h264.error().text();
  const auto start = Clock::now();
  const PreviewStats stats = sample(StatsWindow(start, 0), start + 1s, 0, h264->get(), {});
  EXPECT_EQ(stats.width, 640u);
  EXPECT_EQ(stats.height, 480u);
  EXPECT_EQ(stats.bitrate_target_kbps, config.bitrate_bps / 1000);
}

TEST(StatsSample, FloatToIntegerSaturates) {
  const std::pair<float, std::uint32_t> cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), 0u},
      {-3.5f, 0u},
      {0.99f, 0u},
      {1234.9f, 1234u},
      {4294967040.0f, 4294967040u},
      {4294967296.0f, 4294967295u},
      {1e20f, 4294967295u},
      {std::numeric_limits<float>::infinity(), 4294967295u},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(saturate_u32(value), expected) << value;
  // A huge byte count in a tiny window: the bitrate saturates instead of wrapping.
  const auto start = Clock::now();
  StatsWindow window(start, 0);
  window.bytes = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(sample(window, start, 0, nullptr, {}).bitrate_kbps, 4294967295u);
}

TEST(ProcessUsage, ShareOfTheWholeComputerAndWholeMebibytes) {
  const auto start = Clock::now();
  const ProcessReading before{start, 10.0, 0};
  const ProcessReading after{start + 2s, 11.0, (142u << 20) + 1000};
  const ProcessFigures figures = ProcessUsage::between(before, after, 4.0f);
  EXPECT_FLOAT_EQ(figures.cpu_percent, 12.5f);  // half a processor out of four
  EXPECT_EQ(figures.memory_mb, 142u);
  EXPECT_FLOAT_EQ(ProcessUsage::between(after, after, 4.0f).cpu_percent, 0.0f);
}

TEST(ProcessUsage, StatLineWithAnAwkwardCommandName) {
  const std::string fields = " S 1 2 3 4 5 6 7 8 9 10 250 40 0 0 20 0";
  EXPECT_EQ(cpu_ticks_of_stat("1234 (ovindra)" + fields), 290u);
  EXPECT_EQ(cpu_ticks_of_stat("1234 (a) (b c))" + fields), 290u);
  EXPECT_EQ(cpu_ticks_of_stat("1234 ovindra S 1 2"), std::nullopt);
  EXPECT_EQ(cpu_ticks_of_stat("1234 (x) S 1 2 3"), std::nullopt);
  EXPECT_EQ(cpu_ticks_of_stat("1234 (x) S 1 2 3 4 5 6 7 8 9 10 -2 40"), std::nullopt);
}

TEST(ProcessUsage, ReadsThisProcess) {
  ProcessUsage usage = ProcessUsage::start();
  // Work for a while, so that some CPU time is seen.
  volatile double sink = 0;
  const auto until = Clock::now() + 200ms;
  while (Clock::now() < until) sink = sink + std::sqrt(static_cast<double>(sink + 2));
  const ProcessFigures figures = usage.refresh();
  EXPECT_GT(figures.cpu_percent, 0.0f);
  EXPECT_LE(figures.cpu_percent, 100.0f);
  EXPECT_GT(figures.memory_mb, 0u);
}

}  // namespace
}  // namespace ovindra::media
