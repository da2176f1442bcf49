#pragma once
// The whole media pipeline thread on the same display, beside the bare stages driven by hand.

#include <cstdint>
#include <string>

namespace ovindra::bench {

// The figures of the running capture driven stage by stage on one thread.
struct BareFigures {
  double median_ms = 0;  // capture to encoded, per frame
  double p95_ms = 0;
  double cpu_ms_per_frame = 0;
  double frames_per_second = 0;
};

// Runs a host pipeline into a session that takes every message at once, for `seconds`, and prints
// the same per-frame figures with their ratio to `bare`, and how long its stop took.
void run_pipeline_thread(const std::string& display, std::uint32_t fps, double seconds, const BareFigures& bare);

}  // namespace ovindra::bench
