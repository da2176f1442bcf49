#pragma once
// The per-second sample of one pipeline: what the capture published, what the encoder produced
// after its stream started, and what this process cost meanwhile.

#include <nlohmann/json.hpp>

#include <cstdint>

namespace ovindra::media {

struct PreviewStats {
  float capture_fps = 0;
  float encode_fps = 0;
  std::uint32_t bitrate_kbps = 0;
  float latency_avg_ms = 0;
  float latency_max_ms = 0;
  std::uint32_t keyframes = 0;
  float cpu_percent = 0;  // of the whole computer: all logical processors = 100
  std::uint32_t memory_mb = 0;
  std::uint32_t width = 0;  // 0 while no encoder exists, like the two below
  std::uint32_t height = 0;
  std::uint32_t bitrate_target_kbps = 0;

  // The eleven members in this order, floats in their shortest exact decimal form:
  // captureFps, encodeFps, bitrateKbps, latencyAvgMs, latencyMaxMs, keyframes, cpuPercent,
  // memoryMb, width, height, bitrateTargetKbps.
  nlohmann::ordered_json to_json() const;
  bool operator==(const PreviewStats&) const = default;
};

// A float made an unsigned 32-bit integer by truncation: NaN and negatives give 0, values beyond
// the range its largest value.
std::uint32_t saturate_u32(float value);

}  // namespace ovindra::media
