#include "encoder/config.hpp"

#include <algorithm>
#include <cmath>

namespace ovindra::encoder {
namespace {

double bits_per_pixel(VideoQuality quality) {
  switch (quality) {
    case VideoQuality::Speed: return 0.045;
    case VideoQuality::Quality: return 0.11;
    case VideoQuality::Auto:
    case VideoQuality::Balanced: return 0.07;
  }
  return 0.07;
}

std::uint32_t to_u32(double value) {
  if (!(value > 0.0)) return 0;  // also NaN
  return value >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(value);
}

std::uint32_t even_side(double value) {
  const std::uint32_t side = to_u32(value) & ~1u;
  return side < 3 ? 2 : side;
}

}  // namespace

std::string EncoderConfig::debug() const {
  return "EncoderConfig { width: " + std::to_string(width) + ", height: " + std::to_string(height) +
         ", fps: " + std::to_string(fps) + ", bitrate_bps: " + std::to_string(bitrate_bps) +
         ", gop: " + std::to_string(gop) + " }";
}

EncoderConfig derive_encoder_config(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                    VideoQuality quality, EncoderKind kind) {
  const double cap_width = kind == EncoderKind::Hardware ? 4096.0 : 1920.0;
  const double cap_height = kind == EncoderKind::Hardware ? 2304.0 : 1080.0;
  const double scale = std::min({cap_width / std::max<std::uint32_t>(width, 1),
                                 cap_height / std::max<std::uint32_t>(height, 1), 1.0});
  EncoderConfig config;
  config.width = even_side(width * scale);
  config.height = even_side(height * scale);
  config.fps = fps;
  const double bitrate = std::max<std::uint32_t>(fps, 1) * (double(config.height) * config.width) * bits_per_pixel(quality);
  config.bitrate_bps = std::clamp<std::uint32_t>(to_u32(bitrate), 500'000, 40'000'000);
  config.gop = std::max<std::uint32_t>(fps > 4294967295u / 5 ? 4294967295u : 5 * fps, 30);
  return config;
}

}  // namespace ovindra::encoder
