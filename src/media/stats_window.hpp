#pragma once
// The counters of the current statistics window, and the sample made from them.

#include <chrono>
#include <cstdint>

#include "encoder/h264_encoder.hpp"
#include "media/preview_stats.hpp"

namespace ovindra::media {

struct StatsWindow {
  using Clock = std::chrono::steady_clock;

  Clock::time_point started_at;
  std::uint64_t bytes = 0;
  std::int64_t latency_sum_us = 0;
  std::int64_t latency_max_us = 0;
  std::uint64_t captured_at_start = 0;  // the capture's published counter when the window began
  std::uint32_t frames = 0;
  std::uint32_t key_frames = 0;

  StatsWindow(Clock::time_point now, std::uint64_t published) : started_at(now), captured_at_start(published) {}

  void count(const encoder::EncodedFrame& frame);
  void restart(Clock::time_point now, std::uint64_t published) { *this = StatsWindow(now, published); }
};

// What the process cost during the window, as the sampler reports it.
struct ProcessFigures {
  float cpu_percent = 0;
  std::uint32_t memory_mb = 0;
};

// The rates of the window at `now`, with the capture's `published` counter and the encoder of the
// moment (none: size and target 0).
PreviewStats sample(const StatsWindow& window, StatsWindow::Clock::time_point now, std::uint64_t published,
                    const encoder::H264Encoder* encoder, ProcessFigures process);

}  // namespace ovindra::media
