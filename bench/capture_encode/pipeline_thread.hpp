#pragma once
// The whole media pipeline thread on the same display, as a host session runs it.

#include <cstdint>
#include <string>

namespace ovindra::bench {

struct PipelineFigures {
  double frames_per_second = 0;  // delivered to the session
  double median_ms = 0;          // capture to encoded
  double p95_ms = 0;
  double cpu_per_second = 0;     // CPU-seconds of the whole process per second
  double mbit_per_second = 0;
  unsigned long overflows = 0;
};

// Runs a host pipeline into a session that takes every message at once, for `seconds`, and prints
// its figures and how long its stop took.
PipelineFigures run_pipeline_thread(const std::string& display, std::uint32_t fps, double seconds);

}  // namespace ovindra::bench
