#include "capture/frame_slot.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ovindra::capture {
namespace {

using namespace std::chrono_literals;

CapturedFrame frame(std::uint64_t seq) {
  CapturedFrame f;
  f.seq = seq;
  f.keep_alive = std::make_shared<int>(0);
  return f;
}

TEST(FrameSlot, WaitGivesOnlyTheNewestUnseenFrame) {
  FrameSlot slot;
  EXPECT_TRUE(std::holds_alternative<FrameNone>(slot.wait(0, 1ms)));
  slot.publish(frame(1));
  slot.publish(frame(2));
  slot.publish(frame(3));
  EXPECT_EQ(slot.published(), 3u);
  FrameWait newest = slot.wait(0, 1ms);
  ASSERT_TRUE(std::holds_alternative<CapturedFrame>(newest));
  EXPECT_EQ(std::get<CapturedFrame>(newest).seq, 3u);
  EXPECT_TRUE(std::holds_alternative<FrameNone>(slot.wait(3, 1ms)));
}

TEST(FrameSlot, WaiterWakesOnPublish) {
  FrameSlot slot;
  std::thread publisher([&] {
    std::this_thread::sleep_for(20ms);
    slot.publish(frame(1));
  });
  FrameWait got = slot.wait(0, 5s);
  publisher.join();
  EXPECT_TRUE(std::holds_alternative<CapturedFrame>(got));
}

TEST(FrameSlot, CloseWinsOverAFrameAndKeepsTheFirstReason) {
  FrameSlot slot;
  slot.publish(frame(1));
  slot.close(std::nullopt);
  slot.close("capture stopped");
  slot.publish(frame(2));
  FrameWait got = slot.wait(0, 1ms);
  ASSERT_TRUE(std::holds_alternative<FrameClosed>(got));
  EXPECT_EQ(std::get<FrameClosed>(got).reason, std::nullopt);
}

CapturedFrame changed(std::uint64_t seq, std::uint64_t since, std::vector<RowSpan> rows) {
  CapturedFrame f = frame(seq);
  f.changed_since = since;
  f.changed_rows = std::move(rows);
  return f;
}

TEST(FrameSlot, AFrameNobodyTookHandsItsChangedRowsOn) {
  FrameSlot slot;
  slot.publish(changed(1, 0, {}));
  ASSERT_TRUE(std::holds_alternative<CapturedFrame>(slot.wait(0, 1ms)));
  slot.publish(changed(2, 1, {{10, 20}}));
  slot.publish(changed(3, 2, {{40, 50}}));  // frame 2 was never taken
  const auto third = std::get<CapturedFrame>(slot.wait(1, 1ms));
  EXPECT_EQ(third.changed_since, 1u);
  EXPECT_EQ(third.changed_rows, (std::vector<RowSpan>{{10, 20}, {40, 50}}));
  // Taken frames are not added again, and a whole picture nobody took makes the next one whole.
  slot.publish(changed(4, 3, {{0, 2}}));
  EXPECT_EQ(std::get<CapturedFrame>(slot.wait(3, 1ms)).changed_rows, (std::vector<RowSpan>{{0, 2}}));
  slot.publish(changed(5, 0, {}));
  slot.publish(changed(6, 5, {{7, 9}}));
  EXPECT_EQ(std::get<CapturedFrame>(slot.wait(4, 1ms)).changed_since, 0u);
}

TEST(FrameSlot, ReplacedFrameIsReleased) {
  FrameSlot slot;
  CapturedFrame first = frame(1);
  std::weak_ptr<const void> held = first.keep_alive;
  slot.publish(std::move(first));
  slot.publish(frame(2));
  EXPECT_TRUE(held.expired());
}

}  // namespace
}  // namespace ovindra::capture
