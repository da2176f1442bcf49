#pragma once
// The mouse buttons a viewer can press, under the names its messages use.

#include <optional>
#include <string_view>

namespace ovindra::input {

enum class MouseButton { Left, Middle, Right, Back, Forward };

// Exact, lower-case names: "left", "middle", "right", "back", "forward".
std::optional<MouseButton> mouse_button_named(std::string_view name);
std::string_view mouse_button_name(MouseButton button);

}  // namespace ovindra::input
