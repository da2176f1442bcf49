#pragma once
// The user's preferences: one record, kept in settings.json and sent to the page as the same object.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/json/json_store.hpp"

namespace ovindra::storage::settings {

// The positions are what other tables index by (tray texts, dialog titles).
enum class Theme { System, Light, Dark };
enum class Language { Uz, Ru, En };
enum class VideoQuality { Auto, Speed, Balanced, Quality };

inline constexpr std::array<std::string_view, 3> theme_texts = {"system", "light", "dark"};
inline constexpr std::array<std::string_view, 3> language_texts = {"uz", "ru", "en"};
inline constexpr std::array<std::string_view, 4> video_quality_texts = {"auto", "speed", "balanced", "quality"};

// "https://" and the rendezvous server of this build, port 3477 unless the build says otherwise.
std::string default_server_url();

// Members in JSON order; the initialisers are the defaults.
struct Settings {
  std::string computer_name;
  bool launch_at_startup = false;
  bool start_minimized = true;
  bool close_to_tray = true;
  VideoQuality video_quality = VideoQuality::Auto;
  std::uint32_t max_fps = 30;
  Theme theme = Theme::System;
  Language language = Language::Uz;
  std::optional<std::string> log_dir;  // none: the default log folder
  std::uint16_t lan_port = 47800;
  std::string server_url = default_server_url();
  bool allow_incoming = true;
  bool allow_control = true;

  bool operator==(const Settings&) const = default;
};

utils::json::Json to_json(const Settings& settings);
// Absent members take their defaults and unknown members are ignored; a wrong type, a number out of
// the member's width or an unknown enumeration text makes the whole record unreadable.
// Range rules are left to `validate`.
utils::json::Decoded<Settings> from_json(const utils::json::Json& value);

}  // namespace ovindra::storage::settings
