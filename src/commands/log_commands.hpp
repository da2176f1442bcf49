#pragma once
// The bodies of the log page's commands. The dispatcher reads their arguments, runs the
// blocking ones on the blocking pool and answers the page.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/desktop_services.hpp"
#include "base/error.hpp"
#include "utils/logging/read_tail.hpp"

namespace ovindra::commands::app {

inline constexpr std::size_t kReadLogByteLimit = 1'048'576;
inline constexpr std::size_t kReadLogLineLimit = 4'000;
inline constexpr std::size_t kUiEventCharacters = 400;
inline constexpr std::string_view kUiTarget = "ovindra_lib::ui";

// The tail of the newest file in the folder logging was started in. Blocking.
Result<utils::logging::LogTail> read_log(const std::filesystem::path& active_log_dir);

// Writes a line on behalf of the user interface. Never fails.
void log_ui_event(std::string_view message);
// The message as it is logged: its first 400 characters on one line.
std::string ui_event_text(std::string_view message);

// `language` is the settings' language code ("uz", "ru", "en"); nothing when the settings
// cannot be read, which picks the Uzbek title.
std::string log_folder_dialog_title(std::optional<std::string_view> language);
// The folder the user chose, or nothing when cancelled. Blocking: the dialog waits for the user.
Result<std::optional<std::string>> pick_log_dir(ovindra::base::DesktopServices& desktop,
                                                std::optional<std::string_view> language);

// Creates the log folder when it is gone and shows it in the file browser.
Result<void> open_log_dir(ovindra::base::DesktopServices& desktop, const std::filesystem::path& active_log_dir);

}  // namespace ovindra::commands::app
