#include "commands/log_commands.hpp"

#include <exception>

#include "utils/logging/log.hpp"
#include "utils/logging/private_folder.hpp"
#include "utils/text/utf8.hpp"

namespace ovindra::commands::app {

using ovindra::base::AppError;

Result<utils::logging::LogTail> read_log(const std::filesystem::path& active_log_dir) {
  try {
    return utils::logging::read_tail(active_log_dir, kReadLogByteLimit, kReadLogLineLimit);
  } catch (const std::exception& failure) {
    return unexpected(AppError::internal(std::string("reading the log failed: ") + failure.what()));
  }
}

std::string ui_event_text(std::string_view message) {
  std::size_t end = 0;
  for (std::size_t characters = 0; end < message.size() && characters < kUiEventCharacters; ++characters)
    utils::text::next_code_point(message, end);
  return utils::logging::untrusted(message.substr(0, end));
}

void log_ui_event(std::string_view message) { utils::logging::info(kUiTarget, ui_event_text(message)); }

std::string log_folder_dialog_title(std::optional<std::string_view> language) {
  if (language == "ru") return "Выберите папку для журналов";
  if (language == "en") return "Choose log folder";
  return "Jurnallar papkasini tanlang";
}

Result<std::optional<std::string>> pick_log_dir(ovindra::base::DesktopServices& desktop,
                                                std::optional<std::string_view> language) {
  std::optional<std::filesystem::path> chosen;
  try {
    chosen = desktop.pick_folder(log_folder_dialog_title(language));
  } catch (const std::exception& failure) {
    return unexpected(AppError::internal(std::string("folder picker failed: ") + failure.what()));
  }
  if (!chosen) return std::optional<std::string>();
  if (!utils::text::is_valid_utf8(chosen->native()))
    return unexpected(AppError::platform("invalid folder: the path is not valid UTF-8"));
  return std::optional<std::string>(chosen->native());
}

Result<void> open_log_dir(ovindra::base::DesktopServices& desktop, const std::filesystem::path& active_log_dir) {
  OVINDRA_TRY(utils::logging::create_private_folders(active_log_dir));
  if (auto opened = desktop.open_folder(active_log_dir); !opened)
    return unexpected(AppError::platform("cannot open folder: " + opened.error()));
  return {};
}

}  // namespace ovindra::commands::app
