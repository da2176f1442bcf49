#include "media/preview_stats.hpp"

#include "utils/json/float_number.hpp"

namespace ovindra::media {
namespace {

// Not finite: 0.
double json_number(float value) { return utils::json::shortest_number(value).value_or(0.0); }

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
