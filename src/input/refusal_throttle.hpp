#pragma once
// Lets a report of refused input through at most once per ten seconds: the first one, then
// the first one after ten whole seconds have passed since the last report.

#include <chrono>
#include <optional>

namespace ovindra::input {

class RefusalThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kPeriod{10};

  // True when a report may go out now; it is then counted as the last one.
  bool allow(Clock::time_point now) {
    if (last_ && std::chrono::duration_cast<std::chrono::seconds>(now - *last_) < kPeriod) return false;
    last_ = now;
    return true;
  }

 private:
  std::optional<Clock::time_point> last_;
};

}  // namespace ovindra::input
