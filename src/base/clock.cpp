#include "base/clock.hpp"

#include <ratio>

namespace ovindra::base {

using std::chrono::system_clock;

// A signed 64-bit count of a unit finer than a millisecond always fits once divided down, so the
// upper clamp can never trigger with this clock.
static_assert(sizeof(system_clock::rep) <= sizeof(std::int64_t) &&
              std::ratio_less_equal_v<system_clock::period, std::milli>);

std::int64_t millis_since_epoch(system_clock::time_point when) {
  const auto since = when.time_since_epoch();
  if (since < system_clock::duration::zero()) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

}  // namespace ovindra::base
