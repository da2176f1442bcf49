// The screen-sharing check in the real program: Qt WebEngine under Xvfb, a moving picture on the
// display, and the page driven with the mouse and keys as a person would. What the page shows is
// read back from the screen; the figures it measured come from its line in the program's log.
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <regex>

#include "moving_picture.hpp"
#include "program_fixture.hpp"

namespace ovindra::test {
namespace {

using namespace std::chrono_literals;

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

// Where the page draws what the test touches, in the main window at its first size (1120 × 720):
// the connect field of the home page, the Start and Stop button of the check page, its stage and
// its figures.
struct Rect {
  int x, y;
  unsigned width, height;
};
constexpr Rect kConnectField{720, 80, 200, 36};
constexpr Rect kHeaderButton{1000, 45, 70, 28};
constexpr Rect kStage{250, 150, 540, 440};
constexpr Rect kFigures{806, 190, 268, 380};
constexpr std::uint32_t kStageColour = 0x0D0E11;

bool near(std::uint32_t pixel, std::uint32_t colour, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((pixel >> shift) & 0xFF) - int((colour >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

double share_of(const std::vector<std::uint32_t>& pixels, std::uint32_t colour, int tolerance) {
  std::size_t count = 0;
  for (auto pixel : pixels) count += near(pixel, colour, tolerance);
  return pixels.empty() ? 0 : double(count) / double(pixels.size());
}

class CheckPage : public ProgramFixture {
 protected:
  CheckPage() : ProgramFixture(kScreenWidth, kScreenHeight) {}

  std::vector<std::uint32_t> grab(const Rect& rect) const {
    return desktop_->grab(window_.x + rect.x, window_.y + rect.y, rect.width, rect.height);
  }
  void click(const Rect& rect) const {
    desktop_->click(window_.x + rect.x + int(rect.width / 2), window_.y + rect.y + int(rect.height / 2), 1);
    // Off the page, so that no hover look stays behind.
    desktop_->move_pointer(5, 5);
  }
  bool wait_until(const std::function<bool()>& done, std::chrono::seconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }
  void screenshot(const std::string& name) const {
    std::filesystem::create_directories(UI_TEST_RESULTS);
    const std::string path = std::string(UI_TEST_RESULTS) + "/" + name + ".png";
    server_->run({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                  std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight), "-i", server_->display(),
                  "-frames:v", "1", path});
  }

  WindowState window_;
};

TEST_F(CheckPage, StartShowsTheLiveScreenWithItsFiguresAndStopReturnsToStart) {
  write_settings(R"({"language": "en", "theme": "light"})");
  auto& program = launch();
  auto window = desktop_->wait_for_window("Zelvora", true, 30);
  ASSERT_TRUE(window) << program.errors();
  window_ = *window;
  // The page is drawn once the logo's blue is on the screen.
  ASSERT_TRUE(wait_until([&] { return share_of(grab({20, 22, 30, 28}), 0x0E63E6, 24) > 0.05; }, 30s));

  // From the home page's connect field, two tabs reach the check link (the Connect button is
  // disabled while the field is empty, and the history is empty).
  click(kConnectField);
  desktop_->press_key("Tab");
  desktop_->press_key("Tab");
  desktop_->press_key("Return");
  ASSERT_TRUE(wait_until([&] { return share_of(grab(kStage), kStageColour, 6) > 0.5; }, 10s))
      << "the check page did not open";
  std::this_thread::sleep_for(500ms);
  const auto start_button = grab(kHeaderButton);

  MovingPicture picture(server_->display(), kScreenWidth, kScreenHeight);
  click(kHeaderButton);
  // Live: the stage shows the painted bars, scaled down from the captured screen.
  const auto painted = [&] {
    const auto stage = grab(kStage);
    return share_of(stage, 0xFF00FF, 60) > 0.01 && share_of(stage, 0x00FF00, 60) > 0.005;
  };
  ASSERT_TRUE(wait_until(painted, 20s)) << "no live picture\n" << log_text();
  const auto figures = grab(kFigures);
  EXPECT_TRUE(wait_until([&] { return grab(kFigures) != figures; }, 5s)) << "the figures did not change";

  std::this_thread::sleep_for(8s);
  screenshot("check-page-qtwebengine-live");
  click(kHeaderButton);
  ASSERT_TRUE(wait_for_log("viewer UI: screen check ended:", 10s)) << log_text();
  EXPECT_TRUE(wait_until([&] { return grab(kHeaderButton) == start_button; }, 5s)) << "Start did not come back";
  EXPECT_TRUE(wait_until([&] { return share_of(grab(kStage), kStageColour, 6) > 0.5; }, 5s)) << "the stage is not empty";

  const std::string log = log_text();
  std::smatch line;
  ASSERT_TRUE(std::regex_search(
      log, line,
      std::regex(R"(screen check ended: (\d+)x(\d+) (\S+), (\d+) pictures shown in ([\d.]+) s \(([\d.]+) per second\), decode ([\d.]+) ms per picture \(95th percentile ([\d.]+) ms\))")))
      << log;
  const double shown_per_second = std::stod(line[6]);
  const double decode_ms = std::stod(line[7]);
  const double decode_p95_ms = std::stod(line[8]);
  EXPECT_EQ(line[1], "1920");
  EXPECT_EQ(line[2], "1080");
  EXPECT_GT(shown_per_second, 0);
  EXPECT_GT(decode_ms, 0);
  std::cout << "check page in Qt WebEngine: " << line[1] << "x" << line[2] << " " << line[3] << ", "
            << shown_per_second << " pictures shown per second, decode " << decode_ms << " ms per picture (95th percentile "
            << decode_p95_ms << " ms)\n";
  RecordProperty("shown_per_second", std::to_string(shown_per_second));
  RecordProperty("decode_ms_per_picture", std::to_string(decode_ms));
  RecordProperty("decode_ms_95th_percentile", std::to_string(decode_p95_ms));
}

}  // namespace
}  // namespace ovindra::test
