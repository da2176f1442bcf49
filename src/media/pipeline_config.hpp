#pragma once
// What one pipeline run is started with; read-only once the thread has it.

#include <cstdint>
#include <optional>
#include <string>

#include "encoder/config.hpp"
#include "storage/settings/settings.hpp"

namespace ovindra::media {

struct PipelineConfig {
  // The id of the display to capture; absent, or naming no current display, means the primary one.
  std::optional<std::string> monitor_id;
  std::uint32_t fps = 30;
  encoder::VideoQuality quality = encoder::VideoQuality::Auto;

  // `PipelineConfig { monitor_id: Some("DP-1"), fps: 30, quality: Auto }`, for log fields.
  std::string debug() const;
};

// The settings' frame rate and quality with this display.
PipelineConfig pipeline_config(std::optional<std::string> monitor_id, const storage::settings::Settings& settings);

}  // namespace ovindra::media
