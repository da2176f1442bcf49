/*
 * Cuts ICE candidate lines down to type, address and port for the log. candidate_summaries splits
 * a text into lines and keeps what candidate_summary recognises, and log_form joins the results
 * into one field.
 */
#include "session/candidate_summary.hpp"

#include <array>

#include "utils/logging/log.hpp"

namespace ovindra::session {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\f\v";

}  // namespace

std::optional<std::string> candidate_summary(std::string_view line) {
  if (line.starts_with("a=")) line.remove_prefix(2);
  if (!line.starts_with("candidate:")) return std::nullopt;
  line.remove_prefix(10);
  std::array<std::string_view, 8> fields;
  std::size_t count = 0;
  while (count < fields.size()) {
    const auto start = line.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) return std::nullopt;
    line.remove_prefix(start);
    // The last field may have no blank after it; the minimum then turns npos into the rest of the
    // line.
    const auto end = std::min(line.find_first_of(kBlanks), line.size());
    fields[count++] = line.substr(0, end);
    line.remove_prefix(end);
  }
  // For example, "candidate:1 1 udp 99 pc.local 50000 typ host" gives "host pc.local:50000".
  return std::string(fields[7]) + " " + std::string(fields[4]) + ":" + std::string(fields[5]);
}

std::vector<std::string> candidate_summaries(std::string_view text) {
  std::vector<std::string> summaries;
  for (;;) {
    const auto end = text.find('\n');
    if (auto summary = candidate_summary(text.substr(0, end))) summaries.push_back(std::move(*summary));
    // Checked after the summary, so a last line without a newline still counts.
    if (end == std::string_view::npos) return summaries;
    text.remove_prefix(end + 1);
  }
}

std::string log_form(const std::vector<std::string>& summaries) {
  std::string text = "[";
  for (const auto& summary : summaries)
    text += (text.size() > 1 ? ", \"" : "\"") + utils::logging::untrusted(summary) + "\"";
  return text + "]";
}

}  // namespace ovindra::session
