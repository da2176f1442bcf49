/*
 * Keeps the state that outlives a single message: the rate window, the target rectangle and the
 * held keys and buttons. Noted presses and releases edit two sets, which draining turns into
 * release events and empties.
 */
#include "input/input_tracker.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ovindra::input {

namespace {

std::int32_t saturate(double value) {
  constexpr double lowest = std::numeric_limits<std::int32_t>::min();
  constexpr double highest = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(value, lowest, highest));
}

// origin + round(fraction × (extent − 1)), halves away from zero; a sum past the 32-bit range
// stays at its limit instead of wrapping around.
std::int32_t map_axis(double fraction, std::int32_t origin, std::uint32_t extent) {
  // The last pixel is extent − 1 away from the origin. With origin 1920, extent 1920 and fraction
  // 0.5, the offset 959.5 rounds to 960, giving 2880.
  const double span = extent < 2 ? 0.0 : static_cast<double>(extent - 1);
  const std::int32_t offset = saturate(std::round(std::clamp(fraction, 0.0, 1.0) * span));
  return saturate(static_cast<double>(origin) + static_cast<double>(offset));
}

}  // namespace

bool InputTracker::admit(Clock::time_point now) {
  // A window opens with the first message that finds none or one at least a second old; 999 ms
  // still truncates to zero seconds.
  if (!window_start_ || std::chrono::duration_cast<std::chrono::seconds>(now - *window_start_).count() >= 1) {
    window_start_ = now;
    window_count_ = 1;
    return true;
  }
  // Stops at the maximum, because wrapping to zero would admit messages again within the same
  // window.
  if (window_count_ < std::numeric_limits<std::uint32_t>::max()) ++window_count_;
  return window_count_ <= kMessagesPerWindow;
}

std::optional<MoveEvent> InputTracker::map_position(double x, double y) const {
  if (!target_) return std::nullopt;
  return MoveEvent{map_axis(x, target_->x, target_->width), map_axis(y, target_->y, target_->height)};
}

void InputTracker::note_key(ScanCode key, bool down) {
  if (down) {
    // A repeated press leaves one entry, so draining yields one release.
    held_keys_.insert(key);
  } else {
    held_keys_.erase(key);
  }
}

void InputTracker::note_button(MouseButton button, bool down) {
  if (down) {
    held_buttons_.insert(button);
  } else {
    held_buttons_.erase(button);
  }
}

InputBatch InputTracker::drain_held() {
  InputBatch batch;
  batch.reserve(held_keys_.size() + held_buttons_.size());
  for (const ScanCode& key : held_keys_) batch.push_back(KeyEvent{false, key.scan, key.extended});
  for (MouseButton button : held_buttons_) batch.push_back(ButtonEvent{button, false});
  held_keys_.clear();
  held_buttons_.clear();
  return batch;
}

}  // namespace ovindra::input
