#pragma once
// One input action for the display, and a batch of them applied together in order.

#include <cstdint>
#include <variant>
#include <vector>

#include "input/mouse_button.hpp"

namespace ovindra::input {

// An absolute position in pixels of the whole desktop.
struct MoveEvent {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const MoveEvent&) const = default;
};

struct ButtonEvent {
  MouseButton button = MouseButton::Left;
  bool down = false;
  bool operator==(const ButtonEvent&) const = default;
};

enum class WheelAxis : std::uint8_t { Vertical = 0, Horizontal = 1 };

// `amount` in wheel units, 120 per notch.
struct WheelEvent {
  WheelAxis axis = WheelAxis::Vertical;
  std::int32_t amount = 0;
  bool operator==(const WheelEvent&) const = default;
};

// A key by its PC set-1 make code; `extended` marks the keys whose make code has the E0 prefix.
struct KeyEvent {
  bool down = false;
  std::uint16_t scan = 0;
  bool extended = false;
  bool operator==(const KeyEvent&) const = default;
};

// The variant's index is the event's kind number: move 0, button 1, wheel 2, key 3.
using InputEvent = std::variant<MoveEvent, ButtonEvent, WheelEvent, KeyEvent>;
using InputBatch = std::vector<InputEvent>;

}  // namespace ovindra::input
