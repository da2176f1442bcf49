#include "media/output_step.hpp"

#include "utils/logging/log.hpp"

namespace ovindra::media {
namespace {

namespace logging = utils::logging;
constexpr std::string_view kLog = "ovindra_lib::media";

}  // namespace

bool forward_output(encoder::EncoderSlot& slot, std::vector<encoder::EncodedFrame> collected, PipelineOutput& output,
                    const capture::DisplayInfo& display, const capture::CaptureDevice& device, StatsWindow& window) {
  std::vector<encoder::EncodedFrame> frames = std::exchange(slot.pending, {});
  frames.insert(frames.end(), std::make_move_iterator(collected.begin()), std::make_move_iterator(collected.end()));
  for (const encoder::EncodedFrame& frame : frames) {
    if (!slot.stream_started) {
      auto codec = codec_string(frame.data);
      if (!codec) continue;
      const encoder::EncoderConfig& config = slot.encoder->config();
      const PreviewStreamInfo info{*codec,        config.width, config.height, config.fps, config.bitrate_bps,
                                   slot.encoder->description(), display,      device.adapter};
      logging::info(kLog, "stream started",
                    {{"codec", info.codec}, {"width", info.width}, {"height", info.height},
                     {"encoder", info.encoder.name}});
      if (!output.stream(info)) return false;
      slot.stream_started = true;
    }
    window.count(frame);
    if (!output.frame(frame)) return false;
  }
  return true;
}

}  // namespace ovindra::media
