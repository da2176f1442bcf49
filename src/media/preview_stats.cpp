#include "media/preview_stats.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace ovindra::media {
namespace {

// The float's own shortest decimal (0.1f stays 0.1, not 0.10000000149011612); not finite: 0.
double json_number(float value) {
  if (!std::isfinite(value)) return 0.0;
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text - 1, value);
  *written.ptr = '\0';
  return std::strtod(text, nullptr);
}

}  // namespace

std::uint32_t saturate_u32(float value) {
  if (!(value > 0.0f)) return 0;  // also NaN
  if (value >= 4294967296.0f) return 4294967295u;
  return static_cast<std::uint32_t>(value);
}

nlohmann::ordered_json PreviewStats::to_json() const {
  nlohmann::ordered_json json;
  json["captureFps"] = json_number(capture_fps);
  json["encodeFps"] = json_number(encode_fps);
  json["bitrateKbps"] = bitrate_kbps;
  json["latencyAvgMs"] = json_number(latency_avg_ms);
  json["latencyMaxMs"] = json_number(latency_max_ms);
  json["keyframes"] = keyframes;
  json["cpuPercent"] = json_number(cpu_percent);
  json["memoryMb"] = memory_mb;
  json["width"] = width;
  json["height"] = height;
  json["bitrateTargetKbps"] = bitrate_target_kbps;
  return json;
}

}  // namespace ovindra::media
