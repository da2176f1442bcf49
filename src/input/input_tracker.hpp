#pragma once
// What one viewer's input has left behind on the host: the keys and buttons it holds down, its
// rate window, and the shared display's rectangle. Used from the host session's task only.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>

#include "input/display_rect.hpp"
#include "input/input_event.hpp"
#include "input/scan_codes.hpp"

namespace ovindra::input {

class InputTracker {
 public:
  using Clock = std::chrono::steady_clock;

  // At most this many counted messages are applied per window of one second.
  static constexpr std::uint32_t kMessagesPerWindow = 600;

  void set_target(DisplayRect target) { target_ = target; }
  const std::optional<DisplayRect>& target() const { return target_; }

  // Counts one rate-limited message; false when it is over the limit of its window.
  bool admit(Clock::time_point now);

  // The desktop pixel under a position given as fractions of the shared display; nothing until
  // the display is known.
  std::optional<MoveEvent> map_position(double x, double y) const;

  void note_key(ScanCode key, bool down);
  void note_button(MouseButton button, bool down);
  bool holds_anything() const { return !held_keys_.empty() || !held_buttons_.empty(); }

  // Releases for every held key, then every held button; nothing is held afterwards.
  InputBatch drain_held();

 private:
  std::set<ScanCode> held_keys_;
  std::set<MouseButton> held_buttons_;
  std::optional<Clock::time_point> window_start_;
  std::uint32_t window_count_ = 0;
  std::optional<DisplayRect> target_;
};

}  // namespace ovindra::input
