#pragma once
// settings.json: read once at start, before logging runs.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "storage/settings/settings.hpp"

namespace ovindra::storage::settings {

inline constexpr std::string_view log_target = "ovindra_lib::storage::settings";

struct LoadedSettings {
  Settings settings;
  // Warn lines for `log_target`, produced before the log runs; the start-up sequence logs them once
  // the writer exists.
  std::vector<std::string> warnings;
};

// Defaults when the file is missing, undecodable (then moved aside) or invalid (then left as it is).
// Fails when the file cannot be read or cannot be moved aside.
Result<LoadedSettings> load(const std::filesystem::path& file);

// Writes the record to settings.json through the JSON store.
Result<void> save(const std::filesystem::path& file, const Settings& settings);

}  // namespace ovindra::storage::settings
