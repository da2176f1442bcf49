/*
 * Drives the XTest injector against an Xvfb screen and checks the effect through a second X
 * connection. Batches go in through apply; pointer position and key state are then read straight
 * from the server, while button numbers, wheel clicks and the order of press and release come from
 * recorded events. State is read without waiting, so the checks rely on a batch having taken
 * effect by the time apply returns.
 */
#include "input/x11/xtest_injector.hpp"

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include "input/build_input_events.hpp"
#include "input/scan_codes.hpp"
#include "input/x11/evdev_codes.hpp"
#include "support/x_server.hpp"
#include "x_probe.hpp"

namespace ovindra::input::x11 {
namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 900;

class XTestInjectorTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse: the server must be up before the
  // probe connects, and it outlives both clients unless a test kills it.
  test::XServer server = test::XServer::xvfb(kWidth, kHeight);
  test::XProbe probe{server.display()};
  XTestInjector injector{server.display()};

  void apply(const InputBatch& batch) {
    const BatchOutcome outcome = injector.apply(batch);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_FALSE(outcome.refused()) << outcome.error;
    EXPECT_EQ(outcome.sent, batch.size());
  }

  // The next recorded button or key event as (type, button or keycode).
  std::pair<int, unsigned int> next_event() {
    const auto event = probe.next_event();
    // X event types start at 2, so the zeros of a timeout equal no expected event.
    if (!event) return {0, 0};
    if (event->type == ButtonPress || event->type == ButtonRelease) return {event->type, event->xbutton.button};
    return {event->type, event->xkey.keycode};
  }
};

TEST_F(XTestInjectorTest, MovesLandOnThePixelOfTheSharedMonitor) {
  // A second monitor to the right of and below the first one's corner.
  InputTracker tracker;
  // Covers x 640 to 1439 and y 200 to 799: 0.5 across is 640 + 400, 0.25 down is 200 + 150, and 1
  // must still be the last pixel inside.
  tracker.set_target({640, 200, 800, 600});
  const struct {
    double x, y;
    int pixel_x, pixel_y;
  } cases[] = {{0.5, 0.25, 1040, 350}, {0, 0, 640, 200}, {1, 1, 1439, 799}};
  for (const auto& c : cases) {
    apply(build_input_events(tracker, PointerMove{c.x, c.y}, InputTracker::Clock::now()).batch);
    const auto pointer = probe.pointer();
    EXPECT_EQ(pointer.x, c.pixel_x) << c.x;
    EXPECT_EQ(pointer.y, c.pixel_y) << c.y;
  }
}

TEST_F(XTestInjectorTest, PositionsOffTheScreenStopAtItsEdgeInsteadOfWrapping) {
  apply({MoveEvent{70000, -70000}});
  EXPECT_EQ(probe.pointer().x, kWidth - 1);
  EXPECT_EQ(probe.pointer().y, 0);
  // X sends coordinates as 16-bit values. Cut to 16 bits, 65546 would be 10, a valid row near the
  // top, so landing on row 899 shows that the clamp comes first.
  apply({MoveEvent{-5, 65536 + 10}});
  EXPECT_EQ(probe.pointer().x, 0);
  EXPECT_EQ(probe.pointer().y, kHeight - 1);
}

TEST_F(XTestInjectorTest, ButtonsAndWheelArriveAsTheirXButtons) {
  // The server does not keep events for a client that has not selected them, so this comes before
  // the first batch.
  probe.record_events();
  // X uses buttons 4 to 7 for the wheel's directions, which is why the side buttons are 8 and 9.
  const struct {
    MouseButton button;
    unsigned int x_button;
  } buttons[] = {{MouseButton::Left, 1}, {MouseButton::Middle, 2}, {MouseButton::Right, 3},
                 {MouseButton::Back, 8}, {MouseButton::Forward, 9}};
  for (const auto& b : buttons) {
    apply({ButtonEvent{b.button, true}, ButtonEvent{b.button, false}});
    EXPECT_EQ(next_event(), std::make_pair(ButtonPress, b.x_button));
    EXPECT_EQ(next_event(), std::make_pair(ButtonRelease, b.x_button));
  }

  const struct {
    WheelEvent wheel;
    unsigned int x_button;
    int clicks;
  } turns[] = {
      {{WheelAxis::Vertical, 120}, 4, 1},    // away from the user: up
      {{WheelAxis::Vertical, -240}, 5, 2},
      {{WheelAxis::Horizontal, 120}, 7, 1},  // to the right
      {{WheelAxis::Horizontal, -120}, 6, 1},
  };
  for (const auto& turn : turns) {
    apply({turn.wheel});
    // Each 120 units make one press and release, so -240 must give two pairs.
    for (int click = 0; click < turn.clicks; ++click) {
      EXPECT_EQ(next_event(), std::make_pair(ButtonPress, turn.x_button));
      EXPECT_EQ(next_event(), std::make_pair(ButtonRelease, turn.x_button));
    }
  }
  // Half notches add up to a click; a turn the other way drops the half that was left.
  apply({WheelEvent{WheelAxis::Vertical, 60}, WheelEvent{WheelAxis::Vertical, -60}, WheelEvent{WheelAxis::Vertical, -60}});
  // 60 leaves half a click up, the first -60 drops it and keeps its own half, and the second
  // completes one click down. A plain sum would stand at -60 and give no click.
  EXPECT_EQ(next_event(), std::make_pair(ButtonPress, 5u));
  EXPECT_EQ(next_event(), std::make_pair(ButtonRelease, 5u));
  EXPECT_FALSE(probe.next_event(std::chrono::milliseconds(100)));
}

TEST_F(XTestInjectorTest, KeysArriveAsThePhysicalKeyOfTheirCode) {
  probe.record_events();
  // Where the keymap's symbol is no proof (F13 to F23 carry XF86 launcher symbols in the
  // standard keymap), the keycode the kernel gives that physical key is.
  const struct {
    const char* code;
    // The unshifted symbol, hence KP_Home for Numpad7, whose digit sits on the shifted level; 0
    // skips the check.
    unsigned long keysym;
    unsigned int keycode;
  } keys[] = {
      {"KeyA", XK_a, 38},
      {"Digit1", XK_1, 10},
      {"F12", XK_F12, 96},
      {"F13", 0, 191},
      {"F23", 0, 201},
      {"ControlLeft", XK_Control_L, 37},
      {"ControlRight", XK_Control_R, 105},
      {"AltRight", XK_Alt_R, 108},
      {"ArrowUp", XK_Up, 111},
      {"ArrowDown", XK_Down, 116},
      {"ArrowLeft", XK_Left, 113},
      {"ArrowRight", XK_Right, 114},
      {"NumpadEnter", XK_KP_Enter, 104},
      {"NumpadDivide", XK_KP_Divide, 106},
      {"Numpad7", XK_KP_Home, 79},
      {"Delete", XK_Delete, 119},
      {"MetaLeft", XK_Super_L, 133},
  };
  for (const auto& key : keys) {
    SCOPED_TRACE(key.code);
    // Both lookups are dereferenced unchecked, so a new row needs a code that both maps know.
    const ScanCode scan_code = *scan_code_for(key.code);
    const unsigned int keycode = x_keycode_for(*evdev_code_for(scan_code));
    EXPECT_EQ(keycode, key.keycode);
    if (key.keysym != 0) {
      EXPECT_EQ(probe.keysym_of(keycode), key.keysym);
    }

    apply({KeyEvent{true, scan_code.scan, scan_code.extended}});
    EXPECT_TRUE(probe.key_down(keycode));
    apply({KeyEvent{false, scan_code.scan, scan_code.extended}});
    EXPECT_FALSE(probe.key_down(keycode));
    // Taking both events here leaves the queue empty for the next row.
    EXPECT_EQ(next_event(), std::make_pair(KeyPress, keycode));
    EXPECT_EQ(next_event(), std::make_pair(KeyRelease, keycode));
  }
}

TEST_F(XTestInjectorTest, AVanishedDisplayRefusesBatchesWithoutEndingTheProcess) {
  apply({MoveEvent{10, 10}});
  server.kill_now();
  // kill_now has waited for the server to exit, so this batch meets a connection that worked for
  // the first move and is now dead.
  const BatchOutcome lost = injector.apply({MoveEvent{20, 20}, ButtonEvent{MouseButton::Left, true}});
  EXPECT_TRUE(lost.refused());
  EXPECT_EQ(lost.of, 2u);
  EXPECT_EQ(lost.error, "the connection to the X server was lost");

  // The error changes because the injector now tries to open the display afresh, and nothing
  // answers there.
  const BatchOutcome gone = injector.apply({MoveEvent{30, 30}});
  EXPECT_EQ(gone.sent, 0u);
  EXPECT_EQ(gone.error, "cannot open the X display \"" + server.display() + "\"");
}

TEST_F(XTestInjectorTest, AKeyWithoutAnXKeyStopsTheBatchThere) {
  const BatchOutcome outcome =
      injector.apply({MoveEvent{5, 5}, KeyEvent{true, 0x46, true}, ButtonEvent{MouseButton::Left, true}});
  // Only the move before the unknown key counts as sent, while `of` stays the size of the whole
  // batch. The button after it must not be pressed, or the viewer's later input would act on a
  // half-applied batch.
  EXPECT_EQ(outcome.sent, 1u);
  EXPECT_EQ(outcome.of, 3u);
  EXPECT_EQ(outcome.error, "no X key for scan code E0 0x46");
  EXPECT_EQ(probe.pointer().x, 5);
  EXPECT_EQ(probe.pointer().buttons, 0u);
}

}  // namespace
}  // namespace ovindra::input::x11
