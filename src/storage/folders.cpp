#include "storage/folders.hpp"

#include <cstdlib>

namespace ovindra::storage {

namespace fs = std::filesystem;

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

namespace {

// An unset, empty or relative value counts as unset, as the XDG base directory rules say.
std::optional<fs::path> absolute_variable(const Environment& environment, std::string_view name) {
  auto value = environment(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return fs::path(*value);
}

}  // namespace

Result<Folders> resolve_folders(const Environment& environment, const std::optional<std::string>& profile) {
  fs::path data_home;
  if (auto xdg = absolute_variable(environment, "XDG_DATA_HOME")) {
    data_home = *xdg;
  } else if (auto home = absolute_variable(environment, "HOME")) {
    data_home = *home / ".local" / "share";
  } else {
    return unexpected(base::AppError::platform("cannot find the data folder: neither XDG_DATA_HOME nor HOME is set"));
  }
  const fs::path app_dir = data_home / app_identifier;
  Folders folders{app_dir, app_dir / "logs"};
  if (profile) {
    folders.data_dir /= fs::path("profiles") / *profile;
    folders.default_log_dir /= fs::path("profiles") / *profile;
  }
  return folders;
}

}  // namespace ovindra::storage
