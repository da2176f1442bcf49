#include "shell/qt/engine_switches.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace ovindra::shell::qt {

namespace {

struct Switch {
  std::string name;  // without its leading dashes
  std::optional<std::string> value;
};

// As the engine reads the variable: words between spaces.
std::vector<Switch> parse(std::string_view text) {
  std::vector<Switch> switches;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\n", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find_first_of(" \t\n", start), text.size());
    std::string_view word = text.substr(start, end - start);
    at = end;
    word.remove_prefix(std::min(word.find_first_not_of('-'), word.size()));
    if (word.empty()) continue;
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos) switches.push_back({std::string(word), std::nullopt});
    else switches.push_back({std::string(word.substr(0, equals)), std::string(word.substr(equals + 1))});
  }
  return switches;
}

std::vector<std::string> split_list(const std::optional<std::string>& value) {
  std::vector<std::string> items;
  if (!value) return items;
  std::size_t at = 0;
  while (at <= value->size()) {
    const std::size_t end = std::min(value->find(',', at), value->size());
    if (end > at) items.push_back(value->substr(at, end - at));
    at = end + 1;
  }
  return items;
}

bool contains(const std::vector<std::string>& items, const std::string& item) {
  return std::ranges::find(items, item) != items.end();
}

constexpr std::string_view kEnable = "enable-features";
constexpr std::string_view kDisable = "disable-features";

}  // namespace

std::string merge_engine_switches(std::string_view user, std::span<const std::string> ours) {
  std::vector<Switch> merged;
  std::vector<std::string> enabled, disabled;
  for (auto& given : parse(user)) {
    if (given.name.starts_with("remote-debugging")) continue;
    if (given.name == kEnable || given.name == kDisable) {
      for (auto& feature : split_list(given.value)) {
        auto& list = given.name == kEnable ? enabled : disabled;
        if (!contains(list, feature)) list.push_back(std::move(feature));
      }
      continue;
    }
    if (std::ranges::none_of(merged, [&](const Switch& s) { return s.name == given.name; })) merged.push_back(std::move(given));
  }
  for (const std::string& text : ours) {
    for (auto& own : parse(text)) {
      if (own.name == kEnable || own.name == kDisable) {
        const bool enabling = own.name == kEnable;
        for (auto& feature : split_list(own.value)) {
          // The user's word on a feature stands, whichever way it goes.
          if (contains(enabled, feature) || contains(disabled, feature)) continue;
          (enabling ? enabled : disabled).push_back(std::move(feature));
        }
        continue;
      }
      if (std::ranges::none_of(merged, [&](const Switch& s) { return s.name == own.name; })) merged.push_back(std::move(own));
    }
  }
  std::string out;
  const auto add = [&out](std::string_view name, const std::optional<std::string>& value) {
    if (!out.empty()) out += ' ';
    out += "--";
    out += name;
    if (value) out += '=' + *value;
  };
  const auto add_list = [&](std::string_view name, const std::vector<std::string>& features) {
    if (features.empty()) return;
    std::string joined;
    for (const auto& feature : features) joined += (joined.empty() ? "" : ",") + feature;
    add(name, joined);
  };
  add_list(kDisable, disabled);
  add_list(kEnable, enabled);
  for (const auto& s : merged) add(s.name, s.value);
  return out;
}

}  // namespace ovindra::shell::qt
