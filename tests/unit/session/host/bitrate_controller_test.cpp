#include "session/host/bitrate_controller.hpp"

#include <gtest/gtest.h>

namespace ovindra::session::host {
namespace {

using namespace std::chrono_literals;
using Step = BitrateController::Step;
using encoder::VideoQuality;

const BitrateController::Clock::time_point t0 = BitrateController::Clock::time_point{} + 100s;

TEST(BitrateControllerTest, LowersAtOnceRaisesPastTheMarginOnly) {
  struct Case {
    std::uint64_t estimate;
    Step step;
    std::uint32_t target_after;
  };
  const Case cases[] = {
      {2'000'000, {true, 1'700'000}, 1'700'000},  // 0.85 × estimate, far below the target
      {3'300'000, {true, 2'805'000}, 2'805'000},  // below 0.95 × 3,000,000 = 2,850,000
      {3'500'000, {false, 2'975'000}, 3'000'000}, // inside the band
      {4'000'000, {true, 3'400'000}, 3'400'000},  // above 1.1 × target, no raise yet
      {100'000, {true, 500'000}, 500'000},        // the floor
  };
  for (const auto& c : cases) {
    BitrateController controller;
    EXPECT_EQ(controller.step(c.estimate, t0), c.step) << c.estimate;
    EXPECT_EQ(controller.target(), c.target_after) << c.estimate;
  }
}

TEST(BitrateControllerTest, HoldsRaisesForOneSecondButNotLowerings) {
  BitrateController controller;
  EXPECT_TRUE(controller.step(4'000'000, t0).changed);
  EXPECT_EQ(controller.step(6'000'000, t0 + 999ms), (Step{false, 5'100'000}));
  EXPECT_EQ(controller.step(6'000'000, t0 - 5s), (Step{false, 5'100'000}));  // the clock went back: still held
  EXPECT_EQ(controller.step(2'000'000, t0 + 500ms), (Step{true, 1'700'000}));
  EXPECT_EQ(controller.step(6'000'000, t0 + 1s), (Step{true, 5'100'000}));
  EXPECT_EQ(controller.target(), 5'100'000u);
}

TEST(BitrateControllerTest, TheCapIsTakenOnceTheHoldHasPassed) {
  struct Case {
    std::uint64_t earlier_estimate;  // raised to the target two seconds ago; 0: the start target
    std::uint32_t target;
    bool changed;
  };
  const std::uint32_t cap = stream_ceiling(30, 1920, 1080, VideoQuality::Balanced);
  ASSERT_EQ(cap, 4'354'560u);
  for (const auto& c : {Case{0, 3'000'000, true}, Case{4'705'883, 4'000'000, true}, Case{6'000'000, cap, false}}) {
    BitrateController controller;
    controller.set_cap(cap);
    if (c.earlier_estimate) {
      ASSERT_TRUE(controller.step(c.earlier_estimate, t0 - 2s).changed);
    }
    ASSERT_EQ(controller.target(), c.target);
    // Not above 1.1 × 4,000,000, but the target is below the cap.
    EXPECT_EQ(controller.step(6'000'000, t0), (Step{c.changed, cap})) << c.target;
    EXPECT_EQ(controller.target(), cap);
  }
}

TEST(BitrateControllerTest, TheCapLowersAHigherTargetAndKeepsTheFloor) {
  BitrateController controller;
  controller.set_cap(2'000'000);
  EXPECT_EQ(controller.target(), 2'000'000u);
  controller.set_cap(100'000);
  EXPECT_EQ(controller.cap(), 500'000u);
  EXPECT_EQ(controller.target(), 500'000u);
}

TEST(StreamCeilingTest, SizeRateAndQuality) {
  struct Case {
    std::uint32_t fps, width, height;
    VideoQuality quality;
    std::uint32_t ceiling;
    std::uint32_t estimator_start;
  };
  const Case cases[] = {
      {30, 1920, 1080, VideoQuality::Balanced, 4'354'560, 2'000'000},
      {30, 1920, 1080, VideoQuality::Speed, 2'799'360, 1'399'680},
      {30, 1920, 1080, VideoQuality::Quality, 6'842'880, 2'000'000},
      {30, 1920, 1080, VideoQuality::Auto, 6'842'880, 2'000'000},
      {1, 1920, 1080, VideoQuality::Speed, 500'000, 500'000},  // 93,312 raised to the floor
      {0, 1920, 1080, VideoQuality::Speed, 500'000, 500'000},  // no rate counts as one frame a second
      {60, 3840, 2160, VideoQuality::Quality, 40'000'000, 2'000'000},
      {15, 1280, 720, VideoQuality::Speed, 622'080, 500'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stream_ceiling(c.fps, c.width, c.height, c.quality), c.ceiling) << c.fps << " " << c.width;
    EXPECT_EQ(estimator_start_bps(c.ceiling), c.estimator_start) << c.ceiling;
  }
}

}  // namespace
}  // namespace ovindra::session::host
