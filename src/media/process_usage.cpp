#include "media/process_usage.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace ovindra::media {
namespace {

float available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1.0f;
  return static_cast<float>(std::max(CPU_COUNT(&set), 1));
}

std::optional<std::string> read_text(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<ProcessReading> read_process() {
  static const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  static const long page_size = ::sysconf(_SC_PAGESIZE);
  auto stat = read_text("/proc/self/stat");
  auto statm = read_text("/proc/self/statm");
  if (!stat || !statm || ticks_per_second <= 0 || page_size <= 0) return std::nullopt;
  auto ticks = cpu_ticks_of_stat(*stat);
  std::uint64_t total_pages = 0, resident_pages = 0;
  std::istringstream pages(*statm);
  if (!ticks || !(pages >> total_pages >> resident_pages)) return std::nullopt;
  return ProcessReading{std::chrono::steady_clock::now(), static_cast<double>(*ticks) / ticks_per_second,
                        resident_pages * static_cast<std::uint64_t>(page_size)};
}

}  // namespace

std::optional<std::uint64_t> cpu_ticks_of_stat(std::string_view stat) {
  // The command name in parentheses may hold blanks and parentheses itself; fields count from the
  // last ')'. After it: state (3), …, utime (14) and stime (15).
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  std::uint64_t values[2] = {0, 0};
  for (int field = 3, found = 0; field <= 15; ++field) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const auto end = std::min(rest.find(' '), rest.size());
    if (end == 0) return std::nullopt;
    if (field >= 14) {
      const auto parsed = std::from_chars(rest.data(), rest.data() + end, values[found++]);
      if (parsed.ec != std::errc() || parsed.ptr != rest.data() + end) return std::nullopt;
    }
    rest.remove_prefix(end);
  }
  return values[0] + values[1];
}

ProcessUsage ProcessUsage::start() { return ProcessUsage(available_processors(), read_process()); }

ProcessFigures ProcessUsage::refresh() {
  if (!last_) return {};
  auto now = read_process();
  if (!now) return {};
  const ProcessFigures figures = between(*last_, *now, processors_);
  last_ = now;
  return figures;
}

ProcessFigures ProcessUsage::between(const ProcessReading& before, const ProcessReading& after, float processors) {
  const double wall = std::chrono::duration<double>(after.at - before.at).count();
  const double busy = std::max(after.cpu_seconds - before.cpu_seconds, 0.0);
  // Percent of one processor first, then of all of them.
  const float of_one = wall > 0 ? static_cast<float>(busy / wall * 100.0) : 0.0f;
  const std::uint64_t mebibytes = after.resident_bytes >> 20;
  return {of_one / std::max(processors, 1.0f),
          mebibytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(mebibytes)};
}

}  // namespace ovindra::media
