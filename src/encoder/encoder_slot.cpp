#include "encoder/encoder_slot.hpp"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/clock.hpp"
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

// Of every thread: the encoder's own threads do most of a picture's work.
std::chrono::nanoseconds process_cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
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
  slot.software_threads.reset();
  if (!encoder) {
    const auto config = derive_encoder_config(frame.width(), frame.height(), fps, quality, EncoderKind::Software);
    encoder = OVINDRA_TRY(create_software_encoder(config, start, slot.software_tuning));
    if (slot.software_tuning.threads == 0) slot.software_threads.emplace(config.width, config.height, config.fps);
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

// Another thread count keeps everything else, the current bitrate included; an encoder that cannot
// be made keeps the old one running.
void change_threads(EncoderSlot& slot, int threads, std::chrono::steady_clock::time_point start) {
  SoftwareTuning tuning = slot.software_tuning;
  tuning.threads = threads;
  auto encoder = create_software_encoder(slot.encoder->config(), start, tuning);
  if (!encoder) {
    logging::warn(kLog, "cannot change the software encoder's threads: " + encoder.error().text());
    return;
  }
  logging::info(kLog, "software encoder threads changed", {{"threads", threads}});
  slot.encoder = std::move(*encoder);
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
  auto picture = slot.convert_changed_rows ? slot.converter->convert(frame) : slot.converter->convert(frame.image);
  if (!picture) return unexpected(with_context("convert to NV12", std::move(picture).error()));
  const auto converted_at = std::chrono::steady_clock::now();
  const auto cpu_before = process_cpu_time();
  auto frames = slot.encoder->encode(**picture, capture_time, key_requested || !slot.stream_started);
  if (!frames) return unexpected(with_context("encode", std::move(frames).error()));
  if (logging::enabled(logging::Level::Trace, kLog)) {
    // libx264 without look-ahead returns each picture from its own call.
    const auto encoded_at = std::chrono::steady_clock::now();
    for (const auto& encoded : *frames)
      logging::trace(kLog, "frame encoded",
                     {{"seq", frame.seq},
                      {"pts_us", encoded.pts_us},
                      {"bytes", encoded.data.size()},
                      {"converted_us", base::monotonic_us(converted_at)},
                      {"encoded_us", base::monotonic_us(encoded_at)}});
  }
  for (auto& encoded : *frames) slot.pending.push_back(std::move(encoded));
  if (slot.software_threads) {
    if (const auto threads = slot.software_threads->observe(process_cpu_time() - cpu_before, std::chrono::steady_clock::now()))
      change_threads(slot, *threads, pipeline_start);
  }
  return {};
}

}  // namespace ovindra::encoder
