#pragma once
// What one H.264 encoder is made for: its picture size, frame rate, target bitrate and key-frame
// interval, computed from the captured size, the pipeline's rate and quality and the encoder kind.

#include <cstdint>
#include <string>

namespace ovindra::encoder {

// The videoQuality setting; it only chooses the bitrate per pixel.
enum class VideoQuality { Auto, Speed, Balanced, Quality };
enum class EncoderKind { Hardware, Software };

struct EncoderConfig {
  std::uint32_t width = 0;   // even, at least 2
  std::uint32_t height = 0;  // even, at least 2
  std::uint32_t fps = 0;     // as configured; rates and durations use max(fps, 1)
  std::uint32_t bitrate_bps = 0;
  std::uint32_t gop = 0;  // frames from one key frame to the next

  // "EncoderConfig { width: 1920, height: 1080, fps: 30, bitrate_bps: 4354560, gop: 150 }"
  std::string debug() const;
  bool operator==(const EncoderConfig&) const = default;
};

// Pictures larger than the kind's limit (hardware 4096×2304, software 1920×1080) are scaled down,
// keeping their aspect ratio; never up.
EncoderConfig derive_encoder_config(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                    VideoQuality quality, EncoderKind kind);

}  // namespace ovindra::encoder
