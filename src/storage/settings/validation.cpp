#include "storage/settings/validation.hpp"

#include <algorithm>

#include "storage/settings/server_address.hpp"
#include "utils/text/unicode.hpp"

namespace ovindra::storage::settings {

namespace {

constexpr std::size_t max_name_characters = 64;
constexpr std::uint32_t min_fps = 5, max_fps = 60;
constexpr std::uint16_t min_port = 1024, max_port = 65535;

}  // namespace

Result<Settings> validate(Settings settings) {
  const std::u32string name(utils::text::trim_white_space(utils::text::decode_utf8(settings.computer_name)));
  settings.computer_name = utils::text::encode_utf8(name);
  if (name.size() > max_name_characters)
    return unexpected(base::AppError::validation(
        "nameTooLong", "Computer name must be at most " + std::to_string(max_name_characters) + " characters"));
  if (std::any_of(name.begin(), name.end(), utils::text::is_control))
    return unexpected(base::AppError::validation("nameControl", "Computer name must not contain control characters"));
  if (settings.max_fps < min_fps || settings.max_fps > max_fps)
    return unexpected(base::AppError::validation(
        "fpsRange", "FPS must be between " + std::to_string(min_fps) + " and " + std::to_string(max_fps)));
  if (settings.lan_port < min_port)
    return unexpected(base::AppError::validation(
        "portRange", "Port must be between " + std::to_string(min_port) + " and " + std::to_string(max_port)));
  settings.server_url = OVINDRA_TRY(parse_server_url(settings.server_url)).url;
  // A log folder is absolute when it starts with "/"; it is used exactly as given.
  if (settings.log_dir && !settings.log_dir->starts_with('/'))
    return unexpected(base::AppError::validation("logDirRelative", "Log folder must be an absolute path"));
  return settings;
}

}  // namespace ovindra::storage::settings
