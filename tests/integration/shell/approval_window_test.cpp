// The approval window of the desktop program on a real X server, for a LAN request from a
// scripted viewer: the program runs in a network namespace of the test's own.
#include <gtest/gtest.h>

#include <set>

#include "program_fixture.hpp"
#include "support/lan_network.hpp"
#include "support/scripted_viewer.hpp"

namespace ovindra::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
const std::string kTitle = "Zelvora — connection request";

class ApprovalWindow : public ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    ASSERT_EQ(network_.problem(), "");
    write_settings(R"({"language": "en"})");
    launch("", {}, network_.launcher(0));
    ASSERT_TRUE(desktop_->wait_for_window("Zelvora", true, 30));
    ASSERT_TRUE(wait_for_log("listening for connection requests port=47800", 20s)) << log_text();
    viewer_ = std::make_unique<incoming_test::ScriptedViewer>(network_, "127.0.0.1", 47800);
    viewer_->send(incoming_test::hello("222333444", "Desk"));
  }
  void TearDown() override {
    viewer_.reset();
    ProgramFixture::TearDown();
  }

  // The window once its page has drawn the request: the loading screen leaves the bottom,
  // where the answers go, empty.
  std::optional<WindowState> drawn_window() {
    auto window = desktop_->wait_for_window(kTitle, true, 30);
    if (!window) return window;
    const auto colours_of_the_answers = [&] {
      const auto pixels = desktop_->grab(window->x, window->y + static_cast<int>(window->height) - 80, window->width, 80);
      return std::set<std::uint32_t>(pixels.begin(), pixels.end()).size();
    };
    for (int wait = 0; wait < 300 && colours_of_the_answers() < 4; ++wait) std::this_thread::sleep_for(100ms);
    return window;
  }

  bool window_gone() {
    for (int wait = 0; wait < 100; ++wait) {
      const auto window = desktop_->window(kTitle);
      if (!window || !window->viewable) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Into the build's test results.
  void screenshot(const WindowState& window, const std::string& name) {
    std::filesystem::create_directories(ZELVORA_TEST_RESULTS);
    const std::string file = std::filesystem::path(ZELVORA_TEST_RESULTS) / (name + ".png");
    const int status = server_->run({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                                     std::to_string(window.width) + "x" + std::to_string(window.height), "-i",
                                     server_->display() + "+" + std::to_string(window.x) + "," + std::to_string(window.y),
                                     "-frames:v", "1", file});
    EXPECT_EQ(status, 0);
    std::cout << "screenshot: " << file << std::endl;
  }

  lan_test::LanNetwork network_{1};
  std::unique_ptr<incoming_test::ScriptedViewer> viewer_;
};

TEST_F(ApprovalWindow, OpensAboveOtherWindowsAndAcceptingInItAnswersAccept) {
  const auto window = drawn_window();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->width, 440u);
  EXPECT_EQ(window->height, 400u);
  const auto states = desktop_->window_states(kTitle);
  EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE"), states.end());
  screenshot(*window, "approval-window");

  // The accept button sits in the bottom right corner; a click before the page listens is lost.
  std::optional<Json> answer;
  for (int attempt = 0; attempt < 10 && !answer; ++attempt) {
    desktop_->click(window->x + static_cast<int>(window->width) - 40, window->y + static_cast<int>(window->height) - 40, 1);
    answer = viewer_->read(2s);
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["type"], "accept");
  EXPECT_TRUE(window_gone());
}

TEST_F(ApprovalWindow, ClosingItDeclinesTheRequest) {
  ASSERT_TRUE(drawn_window());
  ASSERT_TRUE(desktop_->close_window(kTitle));
  EXPECT_EQ(viewer_->read(10s), (Json{{"type", "reject"}, {"reason", "declined"}}));
  EXPECT_TRUE(viewer_->closed(5s));
  EXPECT_TRUE(wait_for_log("request window closed: declining session_id=", 5s));
  EXPECT_TRUE(window_gone());
}

}  // namespace
}  // namespace ovindra::test
