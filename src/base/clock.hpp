#pragma once
// Wall-clock milliseconds since the Unix epoch, as every "…AtMs" member and set-aside name uses them;
// and the monotonic clock in microseconds, as the frame timeline's trace lines give it.

#include <chrono>
#include <cstdint>

namespace ovindra::base {

// 0 before 1970.
std::int64_t millis_since_epoch(std::chrono::system_clock::time_point when);

inline std::int64_t now_ms() { return millis_since_epoch(std::chrono::system_clock::now()); }

// The steady clock is CLOCK_MONOTONIC, which other programs on the machine read too.
inline std::int64_t monotonic_us(std::chrono::steady_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
}

}  // namespace ovindra::base
