#pragma once
// When the capture grabs, given when something changed, when it last grabbed and the frame
// interval. A change after a quiet spell is grabbed at once; one soon after a grab waits until
// nine tenths of an interval have passed since it, so that a picture changing at the frame rate
// with some jitter is grabbed as it changes instead of an interval late. Over time about one grab
// per interval goes through (a twentieth more at most, and half a grab to spare), so a screen that
// changes faster than the frame rate costs what the frame rate costs. The caller tells the time.

#include <chrono>
#include <optional>

namespace ovindra::capture {

class GrabTiming {
 public:
  using Clock = std::chrono::steady_clock;

  explicit GrabTiming(std::chrono::nanoseconds interval);

  // Something on the screen may have changed at `at`.
  void changed(Clock::time_point at);
  // When to look at what changed; none while nothing did.
  std::optional<Clock::time_point> due() const;
  // What changed until `at` was looked at, and grabbed where it needed to be.
  void looked(Clock::time_point at);

 private:
  std::chrono::nanoseconds interval_;
  std::optional<Clock::time_point> changed_at_;  // the first change not looked at yet
  std::optional<Clock::time_point> last_look_;
  // Each look pays for about an interval from when it came (or from the end of those paid before);
  // the next may come half an interval before the paid time is used up.
  Clock::time_point paid_until_{};
};

}  // namespace ovindra::capture
