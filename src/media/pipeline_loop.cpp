#include "media/pipeline_loop.hpp"

#include <chrono>
#include <optional>
#include <variant>

#include "capture/capture_session.hpp"
#include "encoder/encoder_slot.hpp"
#include "media/output_step.hpp"
#include "media/process_usage.hpp"
#include "media/stats_window.hpp"
#include "media/still_repeats.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::media {
namespace {

namespace logging = utils::logging;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kLog = "ovindra_lib::media";

constexpr auto kFrameWait = 4ms;
constexpr auto kFirstPictureLimit = 5s;
constexpr auto kStatsInterval = 1s;

// Everything one run holds once set up. Members go in reverse order: the sampler first, then the
// last frame, the encoder, the capture and the device.
struct Run {
  const PipelineConfig& config;
  PipelineOutput& output;
  PipelineControl& control;
  capture::DisplayInfo display;
  capture::CaptureDevice device;
  Clock::time_point pipeline_start;
  std::unique_ptr<capture::CaptureSession> capture;
  encoder::EncoderSlot slot;
  std::optional<capture::CapturedFrame> last_frame;
  std::uint64_t last_seq = 0;
  StillRepeats repeats;
  StatsWindow window;
  ProcessUsage usage;
  Clock::time_point loop_started_at = Clock::now();

  // False when the consumer is gone.
  Result<bool> collect_output() {
    if (!slot.encoder) return true;
    auto produced = OVINDRA_TRY(slot.encoder->poll_output());
    return forward_output(slot, std::move(produced), output, display, device, window);
  }

  // What came out of this encode, in the slot's pending outputs.
  Result<std::span<const encoder::EncodedFrame>> encode(const capture::CapturedFrame& frame,
                                                        Clock::time_point captured_at, bool key) {
    const std::size_t before = slot.pending.size();
    OVINDRA_TRY(encoder::encode_captured(slot, frame, captured_at, key, config.fps, config.quality, device,
                                         pipeline_start));
    return std::span<const encoder::EncodedFrame>(slot.pending).subspan(before);
  }

  // The end reason once the iteration decided one.
  Result<std::optional<EndReason>> iterate();
  void deliver_stats();
};

Result<std::optional<EndReason>> Run::iterate() {
  if (control.stop_requested.load()) return EndReason::stopped();
  // An owner that stops also stops receiving; its stop explains the missing consumer.
  const auto consumer_gone = [&] { return control.stop_requested.load() ? EndReason::stopped() : EndReason::sink_closed(); };

  if (slot.encoder) {
    if (const std::uint32_t bitrate = control.requested_bitrate.exchange(0); bitrate != 0)
      slot.encoder->set_bitrate(bitrate);
  }
  if (!OVINDRA_TRY(collect_output())) return consumer_gone();

  capture::FrameWait waited = capture->wait_frame(last_seq, kFrameWait);
  if (auto* frame = std::get_if<capture::CapturedFrame>(&waited)) {
    last_seq = frame->seq;
    const bool key = control.keyframe_requested.exchange(false);
    // The previous picture goes before the encode, not after: the capture has only a few buffers,
    // and one held meanwhile can make it skip a tick while the encoder works.
    last_frame = std::move(*frame);
    OVINDRA_TRY(encode(*last_frame, last_frame->captured_at, key));
    repeats.changed(Clock::now());
  } else if (std::holds_alternative<capture::FrameNone>(waited)) {
    if (last_frame) {
      // A still screen is encoded again, and at once for a key frame, so the stream never stops and
      // a key frame can always be had.
      const bool key = control.keyframe_requested.exchange(false);
      if (const auto now = Clock::now(); key || repeats.due(now)) {
        const auto outputs = OVINDRA_TRY(encode(*last_frame, now, key));
        repeats.repeated(Clock::now(), outputs, slot.encoder->quality_floor_qp());
      }
    } else if (Clock::now() - loop_started_at > kFirstPictureLimit) {
      return unexpected(base::AppError::platform("The display produced no picture. Is it switched on?"));
    }
  } else {
    const auto& closed = std::get<capture::FrameClosed>(waited);
    if (!closed.reason) return EndReason::monitor_disconnected();
    return unexpected(base::AppError::platform(*closed.reason));
  }

  if (!OVINDRA_TRY(collect_output())) return consumer_gone();
  if (Clock::now() - window.started_at >= kStatsInterval) deliver_stats();
  return std::optional<EndReason>();
}

void Run::deliver_stats() {
  const ProcessFigures process = usage.refresh();
  output.stats(sample(window, Clock::now(), capture->published(), slot.encoder.get(), process));
  window.restart(Clock::now(), capture->published());
}

Result<EndReason> set_up_and_run(const PipelineConfig& config, PipelineOutput& output, PipelineControl& control) {
  auto displays = OVINDRA_TRY(capture::list_displays());
  auto display = OVINDRA_TRY(capture::choose_display(displays, config.monitor_id));
  auto monitor = OVINDRA_TRY(capture::find_monitor(display.id));
  auto device = OVINDRA_TRY(capture::create_capture_device());
  const auto pipeline_start = Clock::now();
  auto capture = OVINDRA_TRY(capture::CaptureSession::start(device, monitor, config.fps));
  const std::uint64_t published = capture->published();
  Run run{config,
          output,
          control,
          std::move(display),
          std::move(device),
          pipeline_start,
          std::move(capture),
          {},
          std::nullopt,
          0,
          StillRepeats(config.fps),
          StatsWindow(Clock::now(), published),
          ProcessUsage::start(),
          Clock::now()};
  for (;;) {
    if (auto ended = OVINDRA_TRY(run.iterate())) return *ended;
  }
}

}  // namespace

EndReason run_pipeline(const PipelineConfig& config, PipelineOutput& output, PipelineControl& control) {
  auto ended = set_up_and_run(config, output, control);
  EndReason reason = ended ? *ended : EndReason::error(ended.error().text());
  if (!ended) logging::error(kLog, "media pipeline failed: " + reason.message);
  logging::info(kLog, "media pipeline ended", {{"reason", reason.debug()}});
  return reason;
}

}  // namespace ovindra::media
