#include "device/host_info.hpp"

#include <limits.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>

#include "utils/text/unicode.hpp"

namespace ovindra::device::host_info {

namespace {

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value after the colon of the first "<key>  : value" line.
std::string colon_value(std::string_view text, std::string_view key) {
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (utils::text::trim_white_space(std::string_view(line).substr(0, colon)) == key)
      return utils::text::trim_white_space(std::string_view(line).substr(colon + 1));
  }
  return {};
}

std::uint64_t memory_bytes(std::string_view meminfo) {
  const std::string value = colon_value(meminfo, "MemTotal");  // "16310532 kB"
  std::uint64_t kib = 0;
  std::from_chars(value.data(), value.data() + value.size(), kib);
  return kib * 1024;
}

// PRETTY_NAME as os-release writes it: shell-style, optionally quoted, with backslash escapes.
std::string pretty_name(std::string_view os_release) {
  std::istringstream lines{std::string(os_release)};
  for (std::string line; std::getline(lines, line);) {
    constexpr std::string_view key = "PRETTY_NAME=";
    if (!line.starts_with(key)) continue;
    std::string_view raw = std::string_view(line).substr(key.size());
    const char quote = !raw.empty() && (raw.front() == '"' || raw.front() == '\'') ? raw.front() : '\0';
    if (quote != '\0') raw.remove_prefix(1);
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == quote) break;
      if (raw[i] == '\\' && quote != '\'' && i + 1 < raw.size()) ++i;
      value.push_back(raw[i]);
    }
    return utils::text::trim_white_space(value);
  }
  return {};
}

}  // namespace

HostInfo from_system(std::string host_name, std::uint64_t cpu_cores, const SystemTexts& texts) {
  HostInfo info;
  info.host_name = std::move(host_name);
  info.os_version = pretty_name(texts.os_release);
  if (info.os_version.empty()) info.os_version = "linux";
  info.cpu = colon_value(texts.cpuinfo, "model name");
  if (info.cpu.empty()) info.cpu = "Unknown CPU";
  info.cpu_cores = cpu_cores;
  info.total_memory_bytes = memory_bytes(texts.meminfo);
  return info;
}

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return utils::text::trim_white_space(std::string_view(name));
}

HostInfo collect() {
  SystemTexts texts{read_text("/proc/cpuinfo"), read_text("/proc/meminfo"), read_text("/etc/os-release")};
  if (texts.os_release.empty()) texts.os_release = read_text("/usr/lib/os-release");
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return from_system(host_name(), online > 0 ? static_cast<std::uint64_t>(online) : 0, texts);
}

}  // namespace ovindra::device::host_info
