/*
 * Cuts SDP text into trimmed lines and words without copying. The results are views into the
 * argument, so the text behind it must outlive them. Blank input gives an empty result, not an
 * error.
 */
#include "rtc/sdp/text.hpp"

#include <algorithm>
#include <cctype>

namespace ovindra::rtc::sdp {

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
}  // namespace

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = trim(text.substr(0, end));
    if (!line.empty()) lines.push_back(line);
    // The last line may lack a line feed. Without this break, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    const auto start = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t') ++at;
    // Trailing blanks leave start at the end of the text, which is not a word.
    if (at > start) words.push_back(text.substr(start, at - start));
  }
  return words;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // With both ends given, texts of different length compare unequal. The casts matter because
  // tolower is undefined for negative char values.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace ovindra::rtc::sdp
