/*
 * Gathers package facts, the profile and the folders into an AppInfo, then writes that record as
 * JSON. get_app_info fails only when the settings cannot be read.
 */
#include "commands/app_info.hpp"

#include "utils/text/utf8.hpp"

namespace ovindra::commands {

namespace {
// Paths are bytes on Linux; what is not UTF-8 shows as U+FFFD.
std::string display_text(const std::filesystem::path& path) {
  return utils::text::to_valid_utf8(path.native());
}
}  // namespace

// The keys come out in the order written here. A missing profile is sent as null, so the page
// finds the key either way.
nlohmann::ordered_json to_json(const AppInfo& info) {
  return {{"name", info.name},
          {"version", info.version},
          {"identifier", info.identifier},
          {"shellVersion", info.shell_version},
          {"platform", info.platform},
          {"profile", info.profile ? nlohmann::ordered_json(*info.profile) : nlohmann::ordered_json(nullptr)},
          {"dataDir", info.data_dir},
          {"activeLogDir", info.active_log_dir},
          {"configuredLogDir", info.configured_log_dir},
          {"defaultLogDir", info.default_log_dir}};
}

// The active folder comes from the state and the configured one from the settings, so the two can
// differ. Without a folder in the settings, configured and default are equal.
Result<AppInfo> get_app_info(const ovindra::base::AppHandle& app, state::AppState& state) {
  auto settings = OVINDRA_TRY(base::read(state.settings));
  const auto& package = app.package();
  return AppInfo{.name = package.name,
                 .version = package.version,
                 .identifier = package.identifier,
                 .shell_version = package.shell_version,
                 .platform = "linux-x86_64",
                 .profile = state.profile,
                 .data_dir = display_text(state.data_dir),
                 .active_log_dir = display_text(state.active_log_dir),
                 .configured_log_dir = settings->log_dir ? *settings->log_dir : display_text(state.default_log_dir),
                 .default_log_dir = display_text(state.default_log_dir)};
}

}  // namespace ovindra::commands
