#pragma once
// Wall-clock milliseconds since the Unix epoch, as every "…AtMs" member and set-aside name uses them.

#include <chrono>
#include <cstdint>

namespace ovindra::base {

// 0 before 1970.
std::int64_t millis_since_epoch(std::chrono::system_clock::time_point when);

inline std::int64_t now_ms() { return millis_since_epoch(std::chrono::system_clock::now()); }

}  // namespace ovindra::base
