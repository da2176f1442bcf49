#include "utils/logging/target_filter.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace ovindra::utils::logging {

namespace {

bool equal_ignoring_case(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

std::optional<int> parse_threshold(std::string_view text) {
  static constexpr std::array<std::string_view, 6> names{"trace", "debug", "info", "warn", "error", "off"};
  for (std::size_t index = 0; index < names.size(); ++index)
    if (equal_ignoring_case(text, names[index])) return static_cast<int>(index);
  return std::nullopt;
}

bool is_word_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A module path: words joined by "::".
bool is_target(std::string_view text) {
  std::size_t position = 0;
  while (true) {
    const std::size_t start = position;
    while (position < text.size() && is_word_character(text[position])) ++position;
    if (position == start) return false;
    if (position == text.size()) return true;
    if (text.substr(position, 2) != "::") return false;
    position += 2;
  }
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool covers(std::string_view directive_target, std::string_view target) {
  return target.starts_with(directive_target) &&
         (target.size() == directive_target.size() || target.substr(directive_target.size(), 2) == "::");
}

}  // namespace

std::optional<TargetFilter> TargetFilter::parse(std::string_view text) {
  TargetFilter filter;
  bool any = false;
  const auto add = [&filter](std::string_view target, Threshold threshold) {
    if (!is_target(target)) return false;
    // A later directive for the same target replaces the earlier one.
    std::erase_if(filter.directives_, [&](const Directive& known) { return known.target == target; });
    filter.directives_.push_back({std::string(target), threshold});
    return true;
  };

  for (std::size_t start = 0; start <= text.size();) {
    const auto comma = text.find(',', start);
    const auto end = comma == std::string_view::npos ? text.size() : comma;
    const std::string_view directive = trimmed(text.substr(start, end - start));
    start = end + 1;
    if (directive.empty()) continue;
    any = true;

    const auto equals = directive.find('=');
    if (equals == std::string_view::npos) {
      if (const auto level = parse_threshold(directive))
        filter.fallback_ = *level;
      else if (!add(directive, static_cast<int>(Level::Trace)))
        return std::nullopt;
    } else {
      const auto level = parse_threshold(trimmed(directive.substr(equals + 1)));
      if (!level || !add(trimmed(directive.substr(0, equals)), *level)) return std::nullopt;
    }
  }
  if (!any) return std::nullopt;

  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  filter.lowest_ = filter.fallback_;
  for (const Directive& directive : filter.directives_) filter.lowest_ = std::min(filter.lowest_, directive.threshold);
  return filter;
}

TargetFilter TargetFilter::standard() { return *parse(kDefaultFilter); }

TargetFilter TargetFilter::from_environment() {
  const char* value = std::getenv(kFilterVariable);
  if (value == nullptr) return standard();
  return parse(value).value_or(standard());
}

bool TargetFilter::enabled(Level level, std::string_view target) const {
  const int wanted = static_cast<int>(level);
  if (wanted < lowest_) return false;
  for (const Directive& directive : directives_)
    if (covers(directive.target, target)) return wanted >= directive.threshold;
  return wanted >= fallback_;
}

}  // namespace ovindra::utils::logging
