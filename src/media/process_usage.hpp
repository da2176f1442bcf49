#pragma once
// What this process costs: its CPU time since the previous look, as a share of the whole
// computer, and its resident memory, read from /proc.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "media/stats_window.hpp"

namespace ovindra::media {

struct ProcessReading {
  std::chrono::steady_clock::time_point at;
  double cpu_seconds = 0;  // user and system time of every thread so far
  std::uint64_t resident_bytes = 0;
};

class ProcessUsage {
 public:
  // Takes the first reading now, so that the first sample covers the first window.
  static ProcessUsage start();

  // The cost since the previous refresh; zeros when /proc cannot be read.
  ProcessFigures refresh();

  // The figures between two readings on a computer with this many logical processors.
  static ProcessFigures between(const ProcessReading& before, const ProcessReading& after, float processors);

 private:
  explicit ProcessUsage(float processors, std::optional<ProcessReading> last)
      : processors_(processors), last_(last) {}

  float processors_;
  std::optional<ProcessReading> last_;  // none: this process could not be read at the start
};

// The user and system time of /proc/<pid>/stat's text, in clock ticks; none when malformed.
std::optional<std::uint64_t> cpu_ticks_of_stat(std::string_view stat);

}  // namespace ovindra::media
