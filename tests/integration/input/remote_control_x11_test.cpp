#include "session/control/remote_control.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "support/x_server.hpp"
#include "x_probe.hpp"

namespace ovindra::session::control {
namespace {

using namespace std::chrono_literals;
using Clock = RemoteControl::Clock;

// Keycodes of the evdev keymap.
constexpr unsigned int kShiftLeft = 50, kControlRight = 105, kF13 = 191;

std::string key(const char* code, bool down) {
  return std::string(R"({"t":"key","code":")") + code + R"(","down":)" + (down ? "true" : "false") + "}";
}

std::string button(const char* name, bool down) {
  return std::string(R"({"t":"button","b":")") + name + R"(","down":)" + (down ? "true" : "false") +
         R"(,"x":0.25,"y":0.5})";
}

std::string move(double x) { return R"({"t":"move","x":)" + std::to_string(x) + R"(,"y":0})"; }

// The session's remote control against a real display, through the injector thread.
class RemoteControlOnX : public ::testing::Test {
 protected:
  void SetUp() override { setenv("DISPLAY", server.display().c_str(), 1); }

  test::XServer server = test::XServer::xvfb(1280, 720);
  test::XProbe probe{server.display()};
  const Clock::time_point t0 = Clock::now();
};

TEST_F(RemoteControlOnX, WithdrawingControlReleasesEveryHeldKeyAndButton) {
  RemoteControl control(true);
  control.set_target({0, 0, 1280, 720});
  for (const char* code : {"ShiftLeft", "ControlRight", "F13"}) control.handle_message(key(code, true), true, t0);
  for (const char* name : {"left", "right"}) control.handle_message(button(name, true), true, t0);
  ASSERT_TRUE(probe.wait_for([&] {
    return probe.key_down(kShiftLeft) && probe.key_down(kControlRight) && probe.key_down(kF13) &&
           probe.pointer().buttons == (Button1Mask | Button3Mask);
  }));
  EXPECT_EQ(probe.pointer().x, 320);  // each press moves to its own position first

  EXPECT_TRUE(control.set_allowed(false));
  EXPECT_TRUE(probe.wait_for([&] {
    return !probe.key_down(kShiftLeft) && !probe.key_down(kControlRight) && !probe.key_down(kF13) &&
           probe.pointer().buttons == 0;
  }));
  // Without control the viewer's input does nothing.
  control.handle_message(key("ShiftLeft", true), true, t0);
  EXPECT_EQ(control.refused(), 1u);
}

TEST_F(RemoteControlOnX, InputOverTheRateLimitIsDropped) {
  RemoteControl control(true);
  control.set_target({0, 0, 1001, 1});  // move i/1000 lands on pixel i
  control.handle_message(key("ShiftLeft", true), true, t0);  // counted: 599 moves remain
  for (int i = 1; i <= 700; ++i) control.handle_message(move(i / 1000.0), true, t0 + 500ms);
  // A key release is never held back; once it is applied, so is everything before it.
  control.handle_message(key("ShiftLeft", false), true, t0 + 500ms);
  ASSERT_TRUE(probe.wait_for([&] { return !probe.key_down(kShiftLeft); }));
  ASSERT_TRUE(probe.wait_for([&] { return probe.pointer().x == 599; }));
  EXPECT_EQ(control.applied(), 601u);

  // The next window takes moves again.
  control.handle_message(move(0.9), true, t0 + 1s);
  EXPECT_TRUE(probe.wait_for([&] { return probe.pointer().x == 900; }));
}

TEST_F(RemoteControlOnX, AVanishedDisplayIsReportedToTheViewer) {
  RemoteControl control(true);
  control.set_target({0, 0, 1280, 720});
  // Off the screen's centre, where the pointer starts: proof that the injector is connected.
  control.handle_message(move(0.25), true, t0);
  ASSERT_TRUE(probe.wait_for([&] { return probe.pointer().x == 320; }));
  EXPECT_FALSE(control.take_refusal_notice(t0));

  server.kill_now();
  control.handle_message(move(0.5), true, t0 + 1s);
  // The injector thread sets the flag once the server has not taken the batch.
  bool told = false;
  for (int i = 0; i < 500 && !told; ++i) {
    told = control.take_refusal_notice(t0 + 1s);
    if (!told) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(told);
  control.handle_message(move(0.75), true, t0 + 2s);
}

}  // namespace
}  // namespace ovindra::session::control
