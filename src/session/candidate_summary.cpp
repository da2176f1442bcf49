#include "session/candidate_summary.hpp"

#include <array>

#include "utils/logging/log.hpp"

namespace ovindra::session {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

std::optional<std::string> candidate_summary(std::string_view line) {
  if (line.starts_with("a=")) line.remove_prefix(2);
  constexpr std::string_view kPrefix = "candidate:";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  line.remove_prefix(kPrefix.size());

  // Foundation, component, transport, priority, address, port, "typ", type.
  std::array<std::string_view, 8> fields;
  std::size_t count = 0;
  for (std::size_t at = 0; at < line.size() && count < fields.size();) {
    if (is_space(line[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < line.size() && !is_space(line[end])) ++end;
    fields[count++] = line.substr(at, end - at);
    at = end;
  }
  if (count < fields.size()) return std::nullopt;
  return std::string(fields[7]) + " " + std::string(fields[4]) + ":" + std::string(fields[5]);
}

std::vector<std::string> candidate_summaries(std::string_view text) {
  std::vector<std::string> summaries;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (auto summary = candidate_summary(text.substr(0, end))) summaries.push_back(std::move(*summary));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return summaries;
}

std::string summaries_text(const std::vector<std::string>& summaries) {
  std::string text;
  for (const auto& summary : summaries) text += (text.empty() ? "" : ", ") + summary;
  return utils::logging::untrusted(text);
}

}  // namespace ovindra::session
