#pragma once
// Unsigned decimal numbers in texts from outside.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ovindra::utils::text {

// Digits only, after one optional '+'; none for an empty text, a sign alone or more than 64 bits.
inline std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace ovindra::utils::text
