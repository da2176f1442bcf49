#include "device/display_name.hpp"

#include "utils/text/unicode.hpp"

namespace ovindra::device {

std::optional<std::string> sanitize_display_name(std::string_view text) {
  constexpr std::size_t max_characters = 64;
  std::u32string kept;
  for (char32_t c : utils::text::decode_utf8(text)) {
    // Bidirectional controls would let a caller reorder how its name reads where it is shown.
    if (utils::text::is_control(c) || utils::text::is_bidi_format(c)) continue;
    kept.push_back(c);
    // Cut before trimming: leading spaces count towards the limit.
    if (kept.size() == max_characters) break;
  }
  const std::u32string_view trimmed = utils::text::trim_white_space(kept);
  if (trimmed.empty()) return std::nullopt;
  return utils::text::encode_utf8(trimmed);
}

}  // namespace ovindra::device
