#include "utils/text/utf8.hpp"

#include <optional>

namespace ovindra::utils::text {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Nothing for an invalid sequence, which then has consumed its maximal subpart.
std::optional<char32_t> decode(std::string_view bytes, std::size_t& position) {
  const auto lead = static_cast<unsigned char>(bytes[position++]);
  if (lead < 0x80) return lead;

  std::size_t length = 0;
  char32_t code_point = 0;
  // The range the second byte must fall in excludes overlong forms, surrogates and values past U+10FFFF.
  unsigned char second_low = 0x80, second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return std::nullopt;
  }

  for (std::size_t index = 1; index < length; ++index) {
    if (position >= bytes.size()) return std::nullopt;
    const auto byte = static_cast<unsigned char>(bytes[position]);
    const bool fits = index == 1 ? byte >= second_low && byte <= second_high : is_continuation(byte);
    if (!fits) return std::nullopt;  // the offending byte starts the next sequence
    code_point = (code_point << 6) | (byte & 0x3F);
    ++position;
  }
  return code_point;
}

}  // namespace

char32_t next_code_point(std::string_view bytes, std::size_t& position) {
  return decode(bytes, position).value_or(kReplacementCharacter);
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t position = 0;
  while (position < bytes.size()) {
    const std::size_t start = position;
    if (decode(bytes, position))
      out.append(bytes.substr(start, position - start));
    else
      append_utf8(out, kReplacementCharacter);
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t position = 0;
  while (position < bytes.size()) {
    if (static_cast<unsigned char>(bytes[position]) < 0x80)
      ++position;
    else if (!decode(bytes, position))
      return false;
  }
  return true;
}

}  // namespace ovindra::utils::text
