/*
 * Translates between button names and enum values by searching one table, so both directions stay
 * consistent and a new button needs a row here.
 */
#include "input/mouse_button.hpp"

#include <array>
#include <utility>

namespace ovindra::input {

namespace {

constexpr std::array<std::pair<std::string_view, MouseButton>, 5> kButtons{{
    {"left", MouseButton::Left},
    {"middle", MouseButton::Middle},
    {"right", MouseButton::Right},
    {"back", MouseButton::Back},
    {"forward", MouseButton::Forward},
}};

}  // namespace

std::optional<MouseButton> mouse_button_named(std::string_view name) {
  for (const auto& [text, button] : kButtons) {
    if (text == name) return button;
  }
  return std::nullopt;
}

std::string_view mouse_button_name(MouseButton button) {
  for (const auto& [text, candidate] : kButtons) {
    if (candidate == button) return text;
  }
  // A value without a row gives an empty view instead of failing.
  return {};
}

}  // namespace ovindra::input
