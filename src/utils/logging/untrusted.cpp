#include "utils/logging/log.hpp"
#include "utils/text/utf8.hpp"

namespace ovindra::utils::logging {

std::string untrusted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    const char32_t code_point = text::next_code_point(text, position);
    const bool control = code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F);
    text::append_utf8(out, control ? U' ' : code_point);
  }
  return out;
}

}  // namespace ovindra::utils::logging
