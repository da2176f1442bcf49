// The desktop program as a person meets it, on a real X server: its window, its one copy per
// profile, its start into the tray and the tray's entries.
#include <gtest/gtest.h>

#include <csignal>

#include <chrono>
#include <memory>
#include <sstream>

#include "program_fixture.hpp"

namespace ovindra::test {
namespace {

using namespace std::chrono_literals;

class Program : public ProgramFixture {
 protected:
  void TearDown() override {
    programs_.clear();
    tray_.reset();
    ProgramFixture::TearDown();
  }

  // A notification area on the display; returns where the program's icon was docked.
  void start_tray() {
    tray_ = std::make_unique<ChildProcess>(std::vector<std::string>{FAKE_TRAY}, environment());
    ASSERT_TRUE(tray_->wait_for_output("ready", 10s));
  }
  std::pair<int, int> docked_icon() {
    EXPECT_TRUE(tray_->wait_for_output("docked", 30s));
    std::istringstream line(tray_->output().substr(tray_->output().find("docked")));
    std::string word;
    int x = 0, y = 0;
    line >> word >> x >> y;
    return {x, y};
  }

  std::unique_ptr<ChildProcess> tray_;
};

TEST_F(Program, TheMainWindowOpensCentredAtItsSize) {
  launch();
  auto window = desktop_->wait_for_window("Zelvora", true, 30);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->width, 1120u);
  EXPECT_EQ(window->height, 720u);
  EXPECT_EQ(window->x, (desktop_->screen_width() - 1120) / 2);
  EXPECT_EQ(window->y, (desktop_->screen_height() - 720) / 2);
  EXPECT_EQ(window->min_width, 860);
  EXPECT_EQ(window->min_height, 560);
  EXPECT_TRUE(wait_for_log("device identity loaded", 10s));
  // Xvfb's OpenGL is a rasteriser on the processor.
  EXPECT_TRUE(wait_for_log("web views drawn on the processor", 10s)) << log_text();
}

TEST_F(Program, AnInvalidProfileEndsTheStartOnStandardErrorWithoutAWindow) {
  auto& program = launch("Work");
  bool shown = false;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (program.running() && std::chrono::steady_clock::now() < deadline) {
    const auto window = desktop_->window("Zelvora");
    shown = shown || (window && window->viewable);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(program.wait_for(1s), 101);
  EXPECT_FALSE(shown);
  EXPECT_NE(program.errors().find("Failed to setup app: error encountered during setup hook: "
                                  R"(OVINDRA_PROFILE must be 1-32 characters of a-z, 0-9 or '-', got "Work")"),
            std::string::npos)
      << program.errors();
}

TEST_F(Program, TwoProfilesRunSideBySide) {
  auto& plain = launch();
  auto& work = launch("work");
  ASSERT_TRUE(desktop_->wait_for_window("Zelvora", true, 30));
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(plain.running());
  EXPECT_TRUE(work.running());
  EXPECT_TRUE(std::filesystem::exists(root_ / "data/app.zelvora.ovindra/profiles/work/device.json"));
}

TEST_F(Program, StartedIntoTheTrayItStaysHiddenUntilALaterLaunchOrTheIcon) {
  start_tray();
  write_settings(R"({"startMinimized": true})");
  auto& first = launch("", {"--autostart"});
  ASSERT_TRUE(wait_for_log("started by the desktop autostart; staying in tray", 30s)) << first.errors();
  docked_icon();
  std::this_thread::sleep_for(2s);
  auto hidden = desktop_->window("Zelvora");
  EXPECT_TRUE(!hidden || !hidden->viewable);

  auto& second = launch();
  EXPECT_EQ(second.wait_for(30s), 0);
  EXPECT_TRUE(wait_for_log("Zelvora was started again; showing the running copy", 10s));
  EXPECT_TRUE(desktop_->wait_for_window("Zelvora", true, 10));
  EXPECT_TRUE(first.running());
}

TEST_F(Program, TheTrayIconShowsTheWindowAndItsQuitEntryEndsTheProgram) {
  start_tray();
  write_settings(R"({"startMinimized": true})");
  auto& program = launch("", {"--autostart"});
  const auto [x, y] = docked_icon();
  ASSERT_TRUE(wait_for_log("staying in tray", 30s));
  std::this_thread::sleep_for(1s);

  desktop_->click(x, y, 1);
  EXPECT_TRUE(desktop_->wait_for_window("Zelvora", true, 10));

  desktop_->click(x, y, 3);
  std::optional<WindowState> menu;
  for (int wait = 0; wait < 100 && !menu; ++wait) {
    std::this_thread::sleep_for(100ms);
    menu = desktop_->topmost_popup(32);  // taller than the icon's own window
  }
  ASSERT_TRUE(menu);
  std::this_thread::sleep_for(300ms);
  // Show, a separator, quit: the last entry sits at the menu's bottom.
  desktop_->click(menu->x + static_cast<int>(menu->width / 2), menu->y + static_cast<int>(menu->height) - 10, 1);
  EXPECT_EQ(program.wait_for(20s), 0);
  EXPECT_NE(log_text().find("quit requested from tray"), std::string::npos);
}

TEST_F(Program, WithoutANotificationAreaClosingTheWindowEndsTheProgram) {
  auto& program = launch();
  ASSERT_TRUE(desktop_->wait_for_window("Zelvora", true, 30));
  ASSERT_TRUE(wait_for_log("device identity loaded", 10s));
  ASSERT_TRUE(desktop_->close_window("Zelvora"));
  EXPECT_EQ(program.wait_for(10s), 0);
  EXPECT_NE(log_text().find("quit requested by closing the main window"), std::string::npos) << log_text();
  EXPECT_NE(log_text().find("Zelvora stopped"), std::string::npos);
}

TEST_F(Program, WithANotificationAreaClosingHidesTheWindowUntilTheIcon) {
  start_tray();
  auto& program = launch();
  const auto [x, y] = docked_icon();
  ASSERT_TRUE(desktop_->wait_for_window("Zelvora", true, 30));
  ASSERT_TRUE(desktop_->close_window("Zelvora"));
  EXPECT_TRUE(desktop_->wait_for_window("Zelvora", false, 10));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(program.running());
  desktop_->click(x, y, 1);
  EXPECT_TRUE(desktop_->wait_for_window("Zelvora", true, 10));
}

TEST_F(Program, WhenTheNotificationAreaGoesTheHiddenWindowComesBack) {
  start_tray();
  write_settings(R"({"startMinimized": true})");
  auto& program = launch("", {"--autostart"});
  docked_icon();
  ASSERT_TRUE(wait_for_log("staying in tray", 30s));
  tray_.reset();
  EXPECT_TRUE(desktop_->wait_for_window("Zelvora", true, 15));
  EXPECT_TRUE(wait_for_log("the notification area went away", 5s));
  EXPECT_TRUE(program.running());
}

TEST_F(Program, ATerminationSignalEndsTheProgramInOrder) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    auto& program = launch();
    ASSERT_TRUE(wait_for_log("device identity loaded", 30s));
    ::kill(program.pid(), signal);
    EXPECT_EQ(program.wait_for(15s), 0);
    EXPECT_NE(log_text().find(signal == SIGTERM ? "quit requested by SIGTERM" : "quit requested by SIGINT"),
              std::string::npos);
    EXPECT_NE(log_text().find("Zelvora stopped"), std::string::npos);
    // The instance socket went with the program.
    EXPECT_TRUE(std::filesystem::is_empty(root_ / "runtime"));
    programs_.clear();
    std::filesystem::remove_all(root_ / "data");
  }
}

}  // namespace
}  // namespace ovindra::test
