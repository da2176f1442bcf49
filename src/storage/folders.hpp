#pragma once
// Where the program keeps its files: the XDG data folder, one folder per profile.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace ovindra::storage {

// Looks up one environment variable; passed in so that callers and tests choose the source.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
Environment process_environment();

struct Folders {
  std::filesystem::path data_dir;
  std::filesystem::path default_log_dir;

  bool operator==(const Folders&) const = default;
};

inline constexpr std::string_view app_identifier = "app.zelvora.ovindra";

// ${XDG_DATA_HOME:-$HOME/.local/share}/app.zelvora.ovindra[/profiles/<profile>] and its logs folder
// [logs/profiles/<profile>]. Nothing is created here.
Result<Folders> resolve_folders(const Environment& environment, const std::optional<std::string>& profile);

}  // namespace ovindra::storage
