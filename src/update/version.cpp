#include "update/version.hpp"

#include <charconv>

namespace ovindra::update {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::uint64_t number_or_zero(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (piece.empty() || error != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

}  // namespace

bool is_valid_version(std::string_view text) {
  if (text.empty() || text.size() > 32 || !is_ascii_digit(text.front())) return false;
  for (char c : text)
    if (!is_ascii_digit(c) && !is_ascii_letter(c) && c != '.' && c != '-' && c != '+') return false;
  return true;
}

Version parse_version(std::string_view text) {
  text = text.substr(0, text.find('+'));
  Version version;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
  }
  while (true) {
    auto dot = text.find('.');
    version.numbers.push_back(number_or_zero(text.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return version;
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const Version left = parse_version(a);
  const Version right = parse_version(b);
  const auto positions = std::max(left.numbers.size(), right.numbers.size());
  for (std::size_t i = 0; i < positions; ++i) {
    const auto x = i < left.numbers.size() ? left.numbers[i] : 0;
    const auto y = i < right.numbers.size() ? right.numbers[i] : 0;
    if (x != y) return x <=> y;
  }
  if (!left.pre_release && !right.pre_release) return std::strong_ordering::equal;
  if (!left.pre_release) return std::strong_ordering::greater;
  if (!right.pre_release) return std::strong_ordering::less;
  // Byte order: a text that is a prefix of the other is less.
  const int order = left.pre_release->compare(*right.pre_release);
  return order <=> 0;
}

}  // namespace ovindra::update
