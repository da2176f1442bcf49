#pragma once
// The description of an encoded stream, announced before the first access unit of every encoder.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "capture/display.hpp"
#include "encoder/h264_encoder.hpp"

namespace ovindra::media {

struct PreviewStreamInfo {
  std::string codec;  // "avc1.42E01F"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint32_t bitrate_bps = 0;  // the encoder's target when the stream starts
  encoder::EncoderDescription encoder;
  capture::DisplayInfo monitor;
  std::string gpu;

  // {"codec", "width", "height", "fps", "bitrateBps", "encoder", "monitor", "gpu"}, in this order.
  nlohmann::ordered_json to_json() const;
  bool operator==(const PreviewStreamInfo&) const = default;
};

// {"name", "hardware"}.
nlohmann::ordered_json to_json(const encoder::EncoderDescription& description);

// "avc1." and profile, constraint flags and level of the access unit's first sequence parameter
// set, as uppercase hexadecimal; none when it has no such unit of at least 4 bytes.
std::optional<std::string> codec_string(std::span<const std::uint8_t> access_unit);

}  // namespace ovindra::media
