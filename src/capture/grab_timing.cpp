#include "capture/grab_timing.hpp"

#include <algorithm>

namespace ovindra::capture {

GrabTiming::GrabTiming(std::chrono::nanoseconds interval) : interval_(std::max(interval, std::chrono::nanoseconds(1))) {}

void GrabTiming::changed(Clock::time_point at) {
  if (!changed_at_) changed_at_ = at;
}

std::optional<GrabTiming::Clock::time_point> GrabTiming::due() const {
  if (!changed_at_) return std::nullopt;
  if (!last_look_) return changed_at_;
  return std::max({*changed_at_, *last_look_ + interval_ * 9 / 10, paid_until_ - interval_ / 2});
}

void GrabTiming::looked(Clock::time_point at) {
  changed_at_.reset();
  last_look_ = at;
  // A twentieth less than an interval, so that a picture changing at the frame rate that came late
  // once (a busy moment) catches up with its own clock within a few frames instead of staying late.
  paid_until_ = std::max(paid_until_, at) + interval_ * 95 / 100;
}

}  // namespace ovindra::capture
