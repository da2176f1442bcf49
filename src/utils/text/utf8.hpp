#pragma once
// UTF-8 text from bytes that may not be UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace ovindra::utils::text {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Decodes the code point that starts at `position` and moves `position` past it. An invalid
// sequence yields U+FFFD and consumes its maximal subpart, as Unicode recommends.
char32_t next_code_point(std::string_view bytes, std::size_t& position);

void append_utf8(std::string& out, char32_t code_point);

// `bytes` as valid UTF-8, each invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace ovindra::utils::text
