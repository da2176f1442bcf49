#pragma once
// What this computer is: collected once at start and shown on the home page.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace ovindra::device {

struct HostInfo {
  std::string host_name;
  std::string os_version;
  std::string cpu;
  std::uint64_t cpu_cores = 0;
  std::uint64_t total_memory_bytes = 0;

  bool operator==(const HostInfo&) const = default;
};

inline nlohmann::ordered_json to_json(const HostInfo& info) {
  return {{"hostName", info.host_name},
          {"osVersion", info.os_version},
          {"cpu", info.cpu},
          {"cpuCores", info.cpu_cores},
          {"totalMemoryBytes", info.total_memory_bytes}};
}

namespace host_info {

// The texts of /proc/cpuinfo, /proc/meminfo and os-release (empty when unreadable).
struct SystemTexts {
  std::string cpuinfo;
  std::string meminfo;
  std::string os_release;
};

// Never fails: an unknown processor is "Unknown CPU", an unknown system "linux".
HostInfo collect();
HostInfo from_system(std::string host_name, std::uint64_t cpu_cores, const SystemTexts& texts);
// The system's host name, invalid UTF-8 replaced and white space trimmed; empty when it cannot be read.
std::string host_name();

}  // namespace host_info
}  // namespace ovindra::device
