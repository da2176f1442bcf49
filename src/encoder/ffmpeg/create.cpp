// Choosing among FFmpeg's H.264 encoders.

#include "encoder/ffmpeg/ffmpeg_encoder.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::encoder {
namespace {

namespace logging = utils::logging;
constexpr std::string_view kLog = "ovindra_lib::encoder::ffmpeg";

}  // namespace

std::vector<HardwareCandidate> default_hardware_candidates(const std::string& render_node) {
  std::vector<HardwareCandidate> candidates;
  if (!render_node.empty()) candidates.push_back({"h264_vaapi", render_node});
  candidates.push_back({"h264_nvenc", ""});
  return candidates;
}

std::unique_ptr<H264Encoder> create_hardware_encoder(const std::vector<HardwareCandidate>& candidates,
                                                     const EncoderConfig& config, H264Encoder::Clock::time_point start) {
  for (const HardwareCandidate& candidate : candidates) {
    auto encoder = ffmpeg::FfmpegEncoder::open(candidate.codec, candidate.device, config, start);
    if (!encoder) {
      logging::warn(kLog, "hardware encoder rejected settings: " + encoder.error().text(), {{"encoder", candidate.codec}});
      continue;
    }
    logging::info(kLog, "hardware encoder ready",
                  {{"encoder", (*encoder)->description().name}, {"config", config.debug()}});
    return std::move(*encoder);
  }
  return nullptr;
}

Result<std::unique_ptr<H264Encoder>> create_software_encoder(const EncoderConfig& config,
                                                             H264Encoder::Clock::time_point start,
                                                             SoftwareTuning tuning) {
  auto encoder = ffmpeg::FfmpegEncoder::open("libx264", "", config, start, tuning);
  if (!encoder)
    return unexpected(base::AppError::platform(
        "the x264 H.264 encoder is unavailable (install libavcodec with libx264 support): " + encoder.error().detail()));
  logging::info(kLog, "software encoder ready",
                {{"config", config.debug()}, {"threads", (*encoder)->threads()}});
  return std::unique_ptr<H264Encoder>(std::move(*encoder));
}

}  // namespace ovindra::encoder
