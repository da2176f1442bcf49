#include "storage/settings/settings.hpp"

#include <limits>

#include "storage/settings/server_address.hpp"
#include "utils/json/json_fields.hpp"

namespace ovindra::storage::settings {

std::string default_server_url() {
  const std::string built = "https://" ZELVORA_SERVER_HOST ":" + std::to_string(ZELVORA_SERVER_PORT);
  auto address = parse_server_url(built);
  return address ? address->url : built;
}

utils::json::Json to_json(const Settings& settings) {
  return {{"computerName", settings.computer_name},
          {"launchAtStartup", settings.launch_at_startup},
          {"startMinimized", settings.start_minimized},
          {"closeToTray", settings.close_to_tray},
          {"videoQuality", video_quality_texts[static_cast<std::size_t>(settings.video_quality)]},
          {"maxFps", settings.max_fps},
          {"theme", theme_texts[static_cast<std::size_t>(settings.theme)]},
          {"language", language_texts[static_cast<std::size_t>(settings.language)]},
          {"logDir", settings.log_dir ? utils::json::Json(*settings.log_dir) : utils::json::Json(nullptr)},
          {"lanPort", settings.lan_port},
          {"serverUrl", settings.server_url},
          {"allowIncoming", settings.allow_incoming},
          {"allowControl", settings.allow_control}};
}

namespace {

template <class T>
void take(std::optional<T>&& member, T& field) {
  if (member) field = std::move(*member);
}

template <class Enum>
void take_enum(std::optional<std::size_t> position, Enum& field) {
  if (position) field = static_cast<Enum>(*position);
}

}  // namespace

utils::json::Decoded<Settings> from_json(const utils::json::Json& value) {
  const auto fields = OVINDRA_TRY(utils::json::JsonFields::of(value));
  Settings settings;
  take(OVINDRA_TRY(fields.string("computerName")), settings.computer_name);
  take(OVINDRA_TRY(fields.boolean("launchAtStartup")), settings.launch_at_startup);
  take(OVINDRA_TRY(fields.boolean("startMinimized")), settings.start_minimized);
  take(OVINDRA_TRY(fields.boolean("closeToTray")), settings.close_to_tray);
  take_enum(OVINDRA_TRY(fields.one_of("videoQuality", video_quality_texts)), settings.video_quality);
  if (auto fps = OVINDRA_TRY(fields.unsigned_integer("maxFps", std::numeric_limits<std::uint32_t>::max())))
    settings.max_fps = static_cast<std::uint32_t>(*fps);
  take_enum(OVINDRA_TRY(fields.one_of("theme", theme_texts)), settings.theme);
  take_enum(OVINDRA_TRY(fields.one_of("language", language_texts)), settings.language);
  settings.log_dir = OVINDRA_TRY(fields.string("logDir", utils::json::JsonFields::Null::absent));
  if (auto port = OVINDRA_TRY(fields.unsigned_integer("lanPort", std::numeric_limits<std::uint16_t>::max())))
    settings.lan_port = static_cast<std::uint16_t>(*port);
  take(OVINDRA_TRY(fields.string("serverUrl")), settings.server_url);
  take(OVINDRA_TRY(fields.boolean("allowIncoming")), settings.allow_incoming);
  take(OVINDRA_TRY(fields.boolean("allowControl")), settings.allow_control);
  return settings;
}

}  // namespace ovindra::storage::settings
