#include "encoder/encoder_slot.hpp"

#include <cstdlib>
#include <cstring>

#include "utils/logging/log.hpp"

namespace ovindra::encoder {
namespace {

namespace logging = utils::logging;
constexpr std::string_view kLog = "ovindra_lib::encoder";

base::AppError with_context(std::string_view label, base::AppError error) {
  const std::string text = std::string(label) + ": " + error.detail();
  switch (error.kind()) {
    case base::AppError::Kind::Platform: return base::AppError::platform(text);
    case base::AppError::Kind::Internal: return base::AppError::internal(text);
    default: return error;
  }
}

bool software_forced() {
  const char* value = std::getenv("OVINDRA_FORCE_SOFTWARE_ENCODER");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

Result<void> make_encoder(EncoderSlot& slot, const capture::CapturedFrame& frame, std::uint32_t fps,
                          VideoQuality quality, const capture::CaptureDevice& device,
                          std::chrono::steady_clock::time_point start) {
  std::unique_ptr<H264Encoder> encoder;
  if (software_forced()) {
    logging::warn(kLog, "OVINDRA_FORCE_SOFTWARE_ENCODER=1: using the software encoder");
  } else {
    const auto config = derive_encoder_config(frame.width(), frame.height(), fps, quality, EncoderKind::Hardware);
    encoder = create_hardware_encoder(slot.hardware_candidates.value_or(default_hardware_candidates(device.render_node)),
                                      config, start);
    if (!encoder) logging::warn(kLog, "no usable hardware H.264 encoder; falling back to software encoding");
  }
  if (!encoder) {
    const auto config = derive_encoder_config(frame.width(), frame.height(), fps, quality, EncoderKind::Software);
    encoder = OVINDRA_TRY(create_software_encoder(config, start));
  }
  auto converter = OVINDRA_TRY(
      Nv12Converter::create(frame.width(), frame.height(), encoder->config().width, encoder->config().height));
  slot.converter = std::move(converter);
  slot.encoder = std::move(encoder);
  slot.pending.clear();
  slot.source_width = frame.width();
  slot.source_height = frame.height();
  slot.stream_started = false;
  return {};
}

}  // namespace

void EncoderSlot::clear() {
  converter.reset();
  encoder.reset();
  pending.clear();
}

Result<void> encode_captured(EncoderSlot& slot, const capture::CapturedFrame& frame,
                             std::chrono::steady_clock::time_point capture_time, bool key_requested, std::uint32_t fps,
                             VideoQuality quality, const capture::CaptureDevice& device,
                             std::chrono::steady_clock::time_point pipeline_start) {
  if (!slot.encoder || frame.width() != slot.source_width || frame.height() != slot.source_height) {
    slot.clear();
    OVINDRA_TRY(make_encoder(slot, frame, fps, quality, device, pipeline_start));
  }
  auto picture = slot.converter->convert(frame.image);
  if (!picture) return unexpected(with_context("convert to NV12", std::move(picture).error()));
  auto frames = slot.encoder->encode(**picture, capture_time, key_requested || !slot.stream_started);
  if (!frames) return unexpected(with_context("encode", std::move(frames).error()));
  for (auto& encoded : *frames) slot.pending.push_back(std::move(encoded));
  return {};
}

}  // namespace ovindra::encoder
