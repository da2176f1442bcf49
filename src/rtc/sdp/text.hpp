#pragma once
// The small text helpers the SDP reader and writer share.

#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

namespace ovindra::rtc::sdp {

// Lines split at line feeds, each trimmed of white space (carriage returns included); empty ones dropped.
std::vector<std::string_view> split_lines(std::string_view text);
// Fields separated by runs of blanks or tabs.
std::vector<std::string_view> split_words(std::string_view text);
std::string_view trim(std::string_view text);
bool equals_ignoring_case(std::string_view a, std::string_view b);

// The whole text as a decimal number, nothing else.
template <class T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace ovindra::rtc::sdp
