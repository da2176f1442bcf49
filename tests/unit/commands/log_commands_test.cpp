#include "commands/log_commands.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/started_log.hpp"

namespace ovindra::commands::app {
namespace {

class FakeDesktop : public ovindra::base::DesktopServices {
 public:
  std::optional<std::filesystem::path> pick_folder(const std::string& title) override {
    titles.push_back(title);
    if (fail_with) throw std::runtime_error(*fail_with);
    return chosen;
  }
  Expected<void, std::string> open_folder(const std::filesystem::path& folder) override {
    opened.push_back(folder);
    exists_when_opened = std::filesystem::is_directory(folder);
    if (opener_error) return unexpected(*opener_error);
    return {};
  }

  std::optional<std::filesystem::path> chosen;
  std::optional<std::string> fail_with;
  std::optional<std::string> opener_error;
  std::vector<std::string> titles;
  std::vector<std::filesystem::path> opened;
  bool exists_when_opened = false;
};

TEST(LogUiEvent, KeepsFourHundredCharactersOnOneLine) {
  const std::string smiles = [] {
    std::string text;
    for (int index = 0; index < 401; ++index) text += "🙂";
    return text;
  }();
  const std::pair<std::string, std::string> cases[] = {
      {std::string(500, 'a'), std::string(400, 'a')},
      {smiles, smiles.substr(0, 400 * 4)},  // a character outside the BMP counts once
      {"row\nnext\ttab\r\x1b[0m\u0085", "row next tab  [0m "},
      {"", ""},
  };
  for (const auto& [message, logged] : cases) EXPECT_EQ(ui_event_text(message), logged) << message;
}

TEST(LogUiEvent, WritesAnInfoLineOfTheUiTargetThatReadLogReturns) {
  const auto& folder = testing::started_log_folder();
  log_ui_event("page opened\nERROR forged");
  utils::logging::flush();

  auto tail = read_log(folder);
  ASSERT_TRUE(tail) << tail.error().text();
  ASSERT_FALSE(tail->lines.empty());
  EXPECT_TRUE(tail->lines.back().ends_with("Z  INFO ovindra_lib::ui: page opened ERROR forged")) << tail->lines.back();
  EXPECT_FALSE(tail->truncated);
}

TEST(PickLogDir, TitlesTheDialogInTheSettingsLanguage) {
  const std::pair<std::optional<std::string_view>, const char*> cases[] = {
      {"ru", "Выберите папку для журналов"},
      {"en", "Choose log folder"},
      {"uz", "Jurnallar papkasini tanlang"},
      {std::nullopt, "Jurnallar papkasini tanlang"},  // settings unreadable
  };
  for (const auto& [language, title] : cases) {
    FakeDesktop desktop;
    auto cancelled = pick_log_dir(desktop, language);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, std::nullopt);
    EXPECT_EQ(desktop.titles, std::vector<std::string>{title});
  }
}

TEST(PickLogDir, ReturnsTheChosenFolderOrTheFailure) {
  FakeDesktop desktop;
  desktop.chosen = "/home/ada/Журналы";
  auto chosen = pick_log_dir(desktop, "en");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, "/home/ada/Журналы");

  desktop.chosen = "/home/ada/\xff";
  auto invalid = pick_log_dir(desktop, "en");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().text(), "platform error: invalid folder: the path is not valid UTF-8");

  desktop.fail_with = "no display";
  auto failed = pick_log_dir(desktop, "en");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "internal error: folder picker failed: no display");
}

TEST(OpenLogDir, RecreatesADeletedFolderAndOpensIt) {
  testing::TempFolder parent;
  const auto folder = parent.path() / "logs" / "profiles" / "work";
  FakeDesktop desktop;
  ASSERT_TRUE(open_log_dir(desktop, folder));
  EXPECT_TRUE(desktop.exists_when_opened);
  EXPECT_EQ(desktop.opened, std::vector<std::filesystem::path>{folder});
  EXPECT_EQ(testing::permissions(folder), 0700u);

  desktop.opener_error = "no file browser is installed";
  auto refused = open_log_dir(desktop, folder);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "platform error: cannot open folder: no file browser is installed");

  testing::write_file(parent.path() / "file", "");
  auto blocked = open_log_dir(desktop, parent.path() / "file" / "logs");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), ovindra::base::AppError::Kind::Io);
}

}  // namespace
}  // namespace ovindra::commands::app
