#pragma once
// The viewer's input as its messages describe it, after decoding and clamping: what the
// host may turn into injected input (the hello is handled elsewhere).

#include <cstdint>
#include <string>
#include <variant>

#include "input/mouse_button.hpp"

namespace ovindra::input {

// x and y are fractions of the shown picture, 0 to 1 (left or top edge to right or bottom edge).
struct PointerMove {
  double x = 0;
  double y = 0;
  bool operator==(const PointerMove&) const = default;
};

struct PointerButton {
  MouseButton button = MouseButton::Left;
  bool down = false;
  double x = 0;
  double y = 0;
  bool operator==(const PointerButton&) const = default;
};

// Wheel units of 120 per notch; dy positive away from the user, dx positive to the right.
struct WheelTurn {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  bool operator==(const WheelTurn&) const = default;
};

// `code` is the physical key's UI Events code value, such as "KeyA".
struct KeyPress {
  std::string code;
  bool down = false;
  bool operator==(const KeyPress&) const = default;
};

// Release every key and button held for this viewer.
struct ReleaseAll {
  bool operator==(const ReleaseAll&) const = default;
};

using ViewerInput = std::variant<PointerMove, PointerButton, WheelTurn, KeyPress, ReleaseAll>;

}  // namespace ovindra::input
