#include "input/build_input_events.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace ovindra::input {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Clock = InputTracker::Clock;

const Clock::time_point t0 = Clock::time_point{} + 1000s;

bool dropped(const BuiltInput& built) { return std::holds_alternative<DroppedNote>(built.note); }

TEST(BuildInputEvents, AppliesSixHundredCountedMessagesPerWindow) {
  InputTracker tracker;
  tracker.set_target({0, 0, 100, 100});
  tracker.note_key(ScanCode{0x2A, false}, true);
  for (int i = 0; i < 600; ++i) {
    const auto built = build_input_events(tracker, PointerMove{0.5, 0.5}, t0 + i * 1ms);
    ASSERT_FALSE(dropped(built)) << "message " << i;
    ASSERT_EQ(built.batch.size(), 1u);
  }
  const auto window_end = t0 + 999ms;
  for (const ViewerInput& counted : std::vector<ViewerInput>{PointerMove{0.1, 0.1}, WheelTurn{0, 120},
                                                             PointerButton{MouseButton::Left, true, 0, 0},
                                                             KeyPress{"KeyA", true}}) {
    const auto built = build_input_events(tracker, counted, window_end);
    EXPECT_TRUE(dropped(built));
    EXPECT_THAT(built.batch, IsEmpty());
  }
  // Releases are never held back, and the dropped presses left nothing held.
  EXPECT_THAT(build_input_events(tracker, KeyPress{"KeyA", false}, window_end).batch,
              ElementsAre(InputEvent{KeyEvent{false, 0x1E, false}}));
  EXPECT_THAT(build_input_events(tracker, PointerButton{MouseButton::Left, false, 0, 0}, window_end).batch,
              ElementsAre(InputEvent{MoveEvent{0, 0}}, InputEvent{ButtonEvent{MouseButton::Left, false}}));
  EXPECT_THAT(build_input_events(tracker, ReleaseAll{}, window_end).batch,
              ElementsAre(InputEvent{KeyEvent{false, 0x2A, false}}));
  // A whole second after the window's start a new window opens.
  EXPECT_FALSE(dropped(build_input_events(tracker, PointerMove{0.5, 0.5}, t0 + 1s)));
  EXPECT_FALSE(dropped(build_input_events(tracker, PointerMove{0.5, 0.5}, t0 + 1s + 999ms)));
}

TEST(BuildInputEvents, MapsPositionsOntoTheSharedDisplay) {
  const struct {
    DisplayRect target;
    double x, y;
    MoveEvent pixel;
  } cases[] = {
      {{-1920, 0, 1920, 1080}, 0.5, 0, {-960, 0}},  // 959.5 rounds away from zero
      {{-1920, 0, 1920, 1080}, 1, 1, {-1, 1079}},
      {{640, 200, 800, 600}, 0.25, 0.75, {840, 649}},
      {{100, 50, 1, 0}, 1, 1, {100, 50}},
      {{std::numeric_limits<std::int32_t>::max() - 10, 0, 4000000000u, 1}, 1, 0,
       {std::numeric_limits<std::int32_t>::max(), 0}},
  };
  for (const auto& c : cases) {
    InputTracker tracker;
    tracker.set_target(c.target);
    EXPECT_THAT(build_input_events(tracker, PointerMove{c.x, c.y}, t0).batch, ElementsAre(InputEvent{c.pixel}))
        << c.x << "," << c.y << " on " << c.target.x << "," << c.target.y;
  }
}

TEST(BuildInputEvents, PointerInputWaitsForTheSharedDisplay) {
  InputTracker tracker;
  EXPECT_THAT(build_input_events(tracker, PointerMove{0.5, 0.5}, t0).batch, IsEmpty());
  EXPECT_THAT(build_input_events(tracker, PointerButton{MouseButton::Right, true, 0.5, 0.5}, t0).batch,
              ElementsAre(InputEvent{ButtonEvent{MouseButton::Right, true}}));
  tracker.set_target({0, 0, 101, 101});
  EXPECT_THAT(build_input_events(tracker, PointerButton{MouseButton::Right, false, 0.5, 0.5}, t0).batch,
              ElementsAre(InputEvent{MoveEvent{50, 50}}, InputEvent{ButtonEvent{MouseButton::Right, false}}));
}

TEST(BuildInputEvents, WheelGivesVerticalThenHorizontal) {
  InputTracker tracker;
  EXPECT_THAT(build_input_events(tracker, WheelTurn{120, -240}, t0).batch,
              ElementsAre(InputEvent{WheelEvent{WheelAxis::Vertical, -240}},
                          InputEvent{WheelEvent{WheelAxis::Horizontal, 120}}));
  EXPECT_THAT(build_input_events(tracker, WheelTurn{-120, 0}, t0).batch,
              ElementsAre(InputEvent{WheelEvent{WheelAxis::Horizontal, -120}}));
  EXPECT_THAT(build_input_events(tracker, WheelTurn{0, 0}, t0).batch, IsEmpty());
}

TEST(BuildInputEvents, ReleaseLetsGoOfEverythingHeld) {
  InputTracker tracker;
  build_input_events(tracker, KeyPress{"ShiftLeft", true}, t0);
  build_input_events(tracker, KeyPress{"KeyA", true}, t0);
  build_input_events(tracker, KeyPress{"ArrowUp", true}, t0);
  build_input_events(tracker, KeyPress{"ArrowUp", false}, t0);
  build_input_events(tracker, PointerButton{MouseButton::Left, true, 0, 0}, t0);

  const auto released = build_input_events(tracker, ReleaseAll{}, t0).batch;
  ASSERT_EQ(released.size(), 3u);
  EXPECT_THAT(std::vector<InputEvent>(released.begin(), released.begin() + 2),
              UnorderedElementsAre(InputEvent{KeyEvent{false, 0x2A, false}}, InputEvent{KeyEvent{false, 0x1E, false}}));
  EXPECT_EQ(released[2], (InputEvent{ButtonEvent{MouseButton::Left, false}}));
  EXPECT_FALSE(tracker.holds_anything());
  EXPECT_THAT(build_input_events(tracker, ReleaseAll{}, t0).batch, IsEmpty());
}

TEST(BuildInputEvents, KeysGoByScanCodeAndUnknownOnesAreNoted) {
  InputTracker tracker;
  // A release of a key that was never pressed still goes out.
  EXPECT_THAT(build_input_events(tracker, KeyPress{"ControlRight", false}, t0).batch,
              ElementsAre(InputEvent{KeyEvent{false, 0x1D, true}}));
  EXPECT_THAT(build_input_events(tracker, KeyPress{"NumLock", true}, t0).batch,
              ElementsAre(InputEvent{KeyEvent{true, 0x45, true}}));
  const auto unknown = build_input_events(tracker, KeyPress{"Lang1", true}, t0);
  EXPECT_THAT(unknown.batch, IsEmpty());
  EXPECT_EQ(unknown.note, BuildNote{KeyNotInTableNote{"Lang1"}});
}

}  // namespace
}  // namespace ovindra::input
