#include "media/pipeline_config.hpp"

#include <nlohmann/json.hpp>

namespace ovindra::media {
namespace {

const char* quality_name(encoder::VideoQuality quality) {
  switch (quality) {
    case encoder::VideoQuality::Auto: return "Auto";
    case encoder::VideoQuality::Speed: return "Speed";
    case encoder::VideoQuality::Balanced: return "Balanced";
    case encoder::VideoQuality::Quality: return "Quality";
  }
  return "Auto";
}

encoder::VideoQuality encoder_quality(storage::settings::VideoQuality quality) {
  switch (quality) {
    case storage::settings::VideoQuality::Auto: return encoder::VideoQuality::Auto;
    case storage::settings::VideoQuality::Speed: return encoder::VideoQuality::Speed;
    case storage::settings::VideoQuality::Balanced: return encoder::VideoQuality::Balanced;
    case storage::settings::VideoQuality::Quality: return encoder::VideoQuality::Quality;
  }
  return encoder::VideoQuality::Auto;
}

}  // namespace

PipelineConfig pipeline_config(std::optional<std::string> monitor_id, const storage::settings::Settings& settings) {
  return PipelineConfig{std::move(monitor_id), settings.max_fps, encoder_quality(settings.video_quality)};
}

std::string PipelineConfig::debug() const {
  // The id comes from the page: quoted and escaped, so it cannot break the log line.
  const std::string monitor =
      monitor_id ? "Some(" + nlohmann::json(*monitor_id).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ")"
                 : "None";
  return "PipelineConfig { monitor_id: " + monitor + ", fps: " + std::to_string(fps) +
         ", quality: " + quality_name(quality) + " }";
}

}  // namespace ovindra::media
