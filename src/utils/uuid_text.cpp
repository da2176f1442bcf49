#include "utils/uuid_text.hpp"

#include <boost/uuid/uuid_io.hpp>

#include <array>
#include <cstddef>

namespace ovindra::utils {

namespace {

constexpr std::string_view urn_prefix = "urn:uuid:";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with_urn(std::string_view text) {
  if (text.size() < urn_prefix.size()) return false;
  for (std::size_t i = 0; i < urn_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != urn_prefix[i]) return false;
  }
  return true;
}

// `body` is 32 digits, or 36 characters with hyphens after the 8th, 12th, 16th and 20th digit.
// `offset` is where the body starts in the original text, for the error's position.
Expected<boost::uuids::uuid, std::string> parse_body(std::string_view body, std::size_t offset) {
  const bool hyphenated = body.size() == 36;
  constexpr std::array<std::size_t, 4> hyphens{8, 13, 18, 23};
  boost::uuids::uuid id{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    const bool hyphen_here = hyphenated && (i == hyphens[0] || i == hyphens[1] || i == hyphens[2] || i == hyphens[3]);
    if (hyphen_here) {
      if (c != '-') return unexpected("invalid group structure: expected '-' at position " + std::to_string(offset + i + 1));
      continue;
    }
    const int value = hex_value(c);
    if (value < 0)
      return unexpected("invalid character: expected a hexadecimal digit at position " + std::to_string(offset + i + 1));
    auto& byte = id.data[digit / 2];
    byte = static_cast<std::uint8_t>(digit % 2 == 0 ? value << 4 : byte | value);
    ++digit;
  }
  return id;
}

}  // namespace

Expected<boost::uuids::uuid, std::string> parse_uuid(std::string_view text) {
  switch (text.size()) {
    case 32:
    case 36: return parse_body(text, 0);
    case 38:
      if (text.front() != '{' || text.back() != '}')
        return unexpected(std::string("invalid group structure: a 38-character UUID must be enclosed in braces"));
      return parse_body(text.substr(1, 36), 1);
    case 45:
      if (!starts_with_urn(text))
        return unexpected(std::string("invalid group structure: a 45-character UUID must start with \"urn:uuid:\""));
      return parse_body(text.substr(urn_prefix.size()), urn_prefix.size());
    default:
      return unexpected("invalid length: expected 32, 36, 38 or 45 characters, found " + std::to_string(text.size()));
  }
}

std::string uuid_text(const boost::uuids::uuid& id) { return boost::uuids::to_string(id); }

}  // namespace ovindra::utils
