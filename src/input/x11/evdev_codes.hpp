#pragma once
// From a set-1 scan code to the Linux evdev key code of the same physical key. X servers with
// evdev keycodes (Xorg, Xvfb) number that key evdev + 8; the scan code itself is only equal to
// the evdev code below 0x59.

#include <cstdint>
#include <optional>

#include "input/scan_codes.hpp"

namespace ovindra::input::x11 {

std::optional<std::uint16_t> evdev_code_for(ScanCode scan_code);

// The X keycode of an evdev key code under the evdev keycode set.
constexpr std::uint16_t x_keycode_for(std::uint16_t evdev_code) { return static_cast<std::uint16_t>(evdev_code + 8); }

}  // namespace ovindra::input::x11
