#pragma once
// Cleaning of computer names that other computers send, before they are stored or shown.

#include <optional>
#include <string>
#include <string_view>

namespace ovindra::device {

// Drops control and bidirectional formatting characters, keeps the first 64 characters left,
// trims white space; std::nullopt when nothing remains.
std::optional<std::string> sanitize_display_name(std::string_view text);

}  // namespace ovindra::device
