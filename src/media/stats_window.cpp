#include "media/stats_window.hpp"

#include <algorithm>

namespace ovindra::media {

void StatsWindow::count(const encoder::EncodedFrame& frame) {
  ++frames;
  bytes += frame.data.size();
  latency_sum_us += frame.latency_us;
  latency_max_us = std::max(latency_max_us, frame.latency_us);
  if (frame.key_frame) ++key_frames;
}

PreviewStats sample(const StatsWindow& window, StatsWindow::Clock::time_point now, std::uint64_t published,
                    const encoder::H264Encoder* encoder, ProcessFigures process) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - window.started_at);
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const float seconds =
      std::max(static_cast<float>(whole.count()) + static_cast<float>((elapsed - whole).count()) / 1e9f, 0.001f);
  const std::uint64_t captured = published > window.captured_at_start ? published - window.captured_at_start : 0;

  PreviewStats stats;
  stats.capture_fps = static_cast<float>(captured) / seconds;
  stats.encode_fps = static_cast<float>(window.frames) / seconds;
  stats.bitrate_kbps = saturate_u32(static_cast<float>(window.bytes) * 8.0f / seconds / 1000.0f);
  stats.latency_avg_ms =
      window.frames == 0 ? 0.0f
                         : static_cast<float>(window.latency_sum_us) / static_cast<float>(window.frames) / 1000.0f;
  stats.latency_max_ms = static_cast<float>(window.latency_max_us) / 1000.0f;
  stats.keyframes = window.key_frames;
  stats.cpu_percent = process.cpu_percent;
  stats.memory_mb = process.memory_mb;
  if (encoder) {
    stats.width = encoder->config().width;
    stats.height = encoder->config().height;
    stats.bitrate_target_kbps = encoder->config().bitrate_bps / 1000;
  }
  return stats;
}

}  // namespace ovindra::media
