#pragma once
// The keys a viewer can send: UI Events code values mapped to PC scan code set 1.

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ovindra::input {

// A set-1 make code; a key whose make code has the E0 prefix is its last byte with `extended`.
struct ScanCode {
  std::uint16_t scan = 0;
  bool extended = false;
  auto operator<=>(const ScanCode&) const = default;
};

struct KeyTableEntry {
  std::string_view code;
  ScanCode scan_code;
};

// Every code the host can send; names match exactly (case matters).
std::span<const KeyTableEntry> key_table();
std::optional<ScanCode> scan_code_for(std::string_view code);

}  // namespace ovindra::input
