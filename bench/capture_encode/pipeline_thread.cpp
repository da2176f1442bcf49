#include "pipeline_thread.hpp"

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "media/media_pipeline.hpp"

namespace ovindra::bench {
namespace {

using Clock = std::chrono::steady_clock;

double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(values.size() * share))];
}

}  // namespace

void run_pipeline_thread(const std::string& display, std::uint32_t fps, double seconds, const BareFigures& bare) {
  // The pipeline captures what DISPLAY names; software encoding like the bare stages.
  ::setenv("DISPLAY", display.c_str(), 1);
  ::setenv("OVINDRA_FORCE_SOFTWARE_ENCODER", "1", 1);
  auto [sender, receiver] = media::make_frame_channel(media::kFrameChannelCapacity);
  auto signal = std::make_shared<std::atomic<bool>>(false);
  auto pipeline = media::MediaPipeline::start_host({std::nullopt, fps, encoder::VideoQuality::Balanced},
                                                   media::FrameSink(std::move(sender), signal));
  if (!pipeline) {
    std::printf("  pipeline thread: cannot start: %s\n", pipeline.error().text().c_str());
    return;
  }
  // Leave the set-up and the first (key) frames out of the figures.
  for (const auto warm = Clock::now() + std::chrono::milliseconds(500); Clock::now() < warm;) (void)receiver->receive(std::chrono::milliseconds(50));

  std::vector<double> latency_ms;
  std::uint64_t dropped = 0;
  const double cpu_before = cpu_ms();
  const auto start = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
    auto message = receiver->receive(std::chrono::milliseconds(50));
    if (!message) continue;
    if (const auto* frame = std::get_if<encoder::EncodedFrame>(&*message)) latency_ms.push_back(frame->latency_us / 1e3);
    if (signal->exchange(false)) ++dropped;
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu_per_frame = (cpu_ms() - cpu_before) / std::max<double>(latency_ms.size(), 1);
  const auto stop_start = Clock::now();
  pipeline->stop();
  const double stop_ms = std::chrono::duration<double, std::milli>(Clock::now() - stop_start).count();

  const double median = percentile(latency_ms, 0.5), p95 = percentile(latency_ms, 0.95);
  std::printf("  pipeline thread at %u fps: %.1f frames/s delivered (%llu overflows); capture-to-encoded median %.2f ms "
              "p95 %.2f ms; CPU per frame %.2f ms; stop joined in %.1f ms\n",
              fps, latency_ms.size() / elapsed, static_cast<unsigned long long>(dropped), median, p95, cpu_per_frame,
              stop_ms);
  std::printf("  ratio pipeline thread / bare stages: median %.2f, p95 %.2f, CPU per frame %.2f, frames/s %.2f\n",
              median / bare.median_ms, p95 / bare.p95_ms, cpu_per_frame / bare.cpu_ms_per_frame,
              (latency_ms.size() / elapsed) / bare.frames_per_second);
}

}  // namespace ovindra::bench
