#pragma once
// Character classes and trimming for text counted in code points, as names and addresses are.

#include <string>
#include <string_view>

#include "utils/text/utf8.hpp"

namespace ovindra::utils::text {

// Each invalid UTF-8 sequence becomes U+FFFD.
inline std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t position = 0; position < bytes.size();) out.push_back(next_code_point(bytes, position));
  return out;
}

inline std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

// The Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// C0 controls, DEL and C1 controls.
constexpr bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The bidirectional formatting characters: marks, embeddings, overrides and isolates, with which
// a text can make itself read in another order than it is written.
constexpr bool is_bidi_format(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

inline std::u32string_view trim_white_space(std::u32string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

inline std::string trim_white_space(std::string_view utf8) { return encode_utf8(trim_white_space(decode_utf8(utf8))); }

}  // namespace ovindra::utils::text
