#pragma once
// The program's own facts for the side bar and the settings page.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "base/app_handle.hpp"
#include "base/error.hpp"
#include "state/app_state.hpp"

namespace ovindra::commands {

struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
  std::string shell_version;
  std::string platform;
  std::optional<std::string> profile;
  std::string data_dir;
  std::string active_log_dir;
  std::string configured_log_dir;
  std::string default_log_dir;
};

nlohmann::ordered_json to_json(const AppInfo& info);

Result<AppInfo> get_app_info(const ovindra::base::AppHandle& app, state::AppState& state);

}  // namespace ovindra::commands
