/*
 * Starts a host media pipeline on the given display and plays the part of its session, draining
 * the frame channel on the calling thread for a set time. Encoded frames supply the latency and
 * byte counts, and preview statistics supply the capture rates. The order matters: environment
 * before start, warm-up before the first reading, and the last readings before the stop, which is
 * timed separately.
 */
#include "pipeline_thread.hpp"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "figures.hpp"
#include "media/media_pipeline.hpp"

namespace ovindra::bench {

PipelineFigures run_pipeline_thread(const std::string& display, std::uint32_t fps, double seconds) {
  // The pipeline captures what DISPLAY names; software encoding like the bare stages.
  ::setenv("DISPLAY", display.c_str(), 1);
  ::setenv("OVINDRA_FORCE_SOFTWARE_ENCODER", "1", 1);
  auto [sender, receiver] = media::make_frame_channel(media::kFrameChannelCapacity);
  // Shared with the pipeline's sink; the loop below clears it and counts an overflow when it was
  // set.
  auto signal = std::make_shared<std::atomic<bool>>(false);
  auto pipeline = media::MediaPipeline::start_host({std::nullopt, fps, encoder::VideoQuality::Balanced},
                                                   media::FrameSink(std::move(sender), signal));
  if (!pipeline) {
    std::printf("  pipeline thread: cannot start: %s\n", pipeline.error().text().c_str());
    return {};
  }
  // Leave the set-up and the first (key) frames out of the figures.
  for (const auto warm = Clock::now() + std::chrono::milliseconds(500); Clock::now() < warm;) (void)receiver->receive(std::chrono::milliseconds(50));

  std::vector<double> latency_ms, captured;
  double bytes = 0;
  PipelineFigures result;
  // Both starting readings follow the warm-up, so the cost of starting stays out of the averages.
  const double cpu_before = cpu_ms_self();
  const auto start = Clock::now();
  while (ms_since(start) < seconds * 1000) {
    // The timeout lets the loop check the clock even when nothing arrives.
    auto message = receiver->receive(std::chrono::milliseconds(50));
    if (!message) continue;
    if (const auto* frame = std::get_if<encoder::EncodedFrame>(&*message)) {
      latency_ms.push_back(frame->latency_us / 1e3);
      bytes += double(frame->data.size());
    } else if (const auto* stats = std::get_if<media::PreviewStats>(&*message)) {
      captured.push_back(stats->capture_fps);
    }
    // Reading and clearing in one step loses no raise in between, though several raises before one
    // check count as one.
    if (signal->exchange(false)) ++result.overflows;
  }
  // The measured time, not the requested one, is the divisor, since the last receive can overrun
  // the limit.
  const double elapsed = ms_since(start) / 1000;
  const double cpu = cpu_ms_self() - cpu_before;
  const auto stop_start = Clock::now();
  pipeline->stop();
  const double stop_ms = ms_since(stop_start);

  const Figures latency = figures(latency_ms);
  result.frames_per_second = double(latency_ms.size()) / elapsed;
  result.median_ms = latency.median_ms;
  result.p95_ms = latency.p95_ms;
  // Milliseconds to seconds, then per second of running: 500 ms of CPU over 2 s gives 0.25.
  result.cpu_per_second = cpu / 1000 / elapsed;
  result.mbit_per_second = bytes * 8 / 1e6 / elapsed;
  std::string captured_text;
  // Adding 0.5 before the cut to int rounds to the nearest, so 59.7 prints as 60.
  for (const double rate : captured) captured_text += (captured_text.empty() ? "" : " ") + std::to_string(int(rate + 0.5));
  std::printf("  pipeline thread at %u fps: %.1f frames/s delivered (%lu overflows; captured a second: %s); capture to "
              "encoded median %.2f ms, p95 %.2f ms; CPU %.3f s/s; %.2f Mbit/s; stop joined in %.1f ms\n",
              fps, result.frames_per_second, result.overflows, captured_text.c_str(), result.median_ms, result.p95_ms,
              result.cpu_per_second, result.mbit_per_second, stop_ms);
  return result;
}

}  // namespace ovindra::bench
