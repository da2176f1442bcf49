#include "capture/capture_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "support/x_server.hpp"
#include "x_painter.hpp"

namespace ovindra::capture {
namespace {

using namespace std::chrono_literals;

CapturedFrame expect_frame(CaptureSession& session, std::uint64_t last_seq, std::chrono::nanoseconds timeout = 3s) {
  FrameWait wait = session.wait_frame(last_seq, timeout);
  if (auto* frame = std::get_if<CapturedFrame>(&wait)) return *frame;
  ADD_FAILURE() << "no frame";
  return {};
}

std::uint32_t rgb_at(const CapturedFrame& frame, int x, int y) {
  const std::uint8_t* p = frame.image.pixels + static_cast<std::size_t>(y) * frame.image.stride + x * 4;
  return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

struct Started {
  CaptureDevice device;
  std::unique_ptr<CaptureSession> session;
};

Started start_capture(const test::XServer& server, const std::string& monitor_id, std::uint32_t fps) {
  auto device = create_capture_device(server.display());
  EXPECT_TRUE(device) << device.error().text();
  auto monitor = find_monitor(monitor_id, server.display());
  EXPECT_TRUE(monitor) << monitor.error().text();
  auto session = CaptureSession::start(*device, *monitor, fps);
  EXPECT_TRUE(session) << session.error().text();
  return {std::move(*device), std::move(*session)};
}

TEST(CaptureSession, StillScreenGivesItsFirstPictureAndThenNothing) {
  auto server = test::XServer::xvfb(640, 480);
  test::XPainter painter(server.display());
  painter.move_pointer(639, 479);
  painter.fill(0, 0, 320, 480, 0x204080);
  painter.fill(320, 0, 320, 480, 0xf0e0d0);
  auto [device, session] = start_capture(server, "screen", 30);

  const CapturedFrame first = expect_frame(*session, 0);
  EXPECT_EQ(first.seq, 1u);
  EXPECT_EQ(first.width(), 640u);
  EXPECT_EQ(first.height(), 480u);
  EXPECT_EQ(rgb_at(first, 10, 10), 0x204080u);
  EXPECT_EQ(rgb_at(first, 600, 10), 0xf0e0d0u);
  EXPECT_TRUE(std::holds_alternative<FrameNone>(session->wait_frame(first.seq, 400ms)));
  EXPECT_EQ(session->published(), 1u);

  painter.fill(0, 0, 10, 10, 0x00ff00);
  const CapturedFrame changed = expect_frame(*session, first.seq);
  EXPECT_EQ(rgb_at(changed, 5, 5), 0x00ff00u);
}

TEST(CaptureSession, ChangeAfterAStillSecondReachesTheSlotAtOnce) {
  auto server = test::XServer::xvfb(1920, 1080);
  test::XPainter painter(server.display());
  painter.move_pointer(1919, 1079);
  auto [device, session] = start_capture(server, "screen", 5);  // a tick would make most waits long
  CapturedFrame last = expect_frame(*session, 0);
  // The first change also makes the capture's second picture buffer.
  painter.fill(0, 0, 10, 10, 0xffffff);
  last = expect_frame(*session, last.seq);
  std::vector<std::chrono::nanoseconds> waits;
  for (std::uint32_t round = 1; round <= 5; ++round) {
    std::this_thread::sleep_for(1s + round * 37ms);  // each round at another phase of a tick
    painter.fill(200, 300, 120, 40, 0x102030 * round);
    const auto painted = std::chrono::steady_clock::now();
    last = expect_frame(*session, last.seq);
    ASSERT_NE(last.image.pixels, nullptr) << "round " << round;
    EXPECT_EQ(rgb_at(last, 210, 310), 0x102030u * round);
    waits.push_back(last.captured_at - painted);
  }
  // A bound, not a measurement: the grab of a whole 1080p picture included, and the median, so
  // that a round in which a busy machine gave no core does not decide.
  std::sort(waits.begin(), waits.end());
  EXPECT_LT(waits[waits.size() / 2], 15ms) << "shortest " << waits.front().count() << " ns, longest "
                                           << waits.back().count() << " ns";
}

TEST(CaptureSession, MovingPictureIsCapturedAtTheConfiguredRate) {
  auto server = test::XServer::xvfb(640, 480);
  std::atomic<bool> painting{true};
  std::thread painter_thread([&] {
    test::XPainter painter(server.display());
    for (std::uint32_t i = 0; painting.load(); ++i) {
      painter.fill(static_cast<int>(i % 600), 100, 40, 40, 0x010203 * (i % 80));
      std::this_thread::sleep_for(2ms);
    }
  });
  auto [device, session] = start_capture(server, "screen", 20);
  const CapturedFrame first = expect_frame(*session, 0);
  const std::uint64_t at_start = session->published();
  std::this_thread::sleep_for(2s);
  const std::uint64_t frames = session->published() - at_start;
  painting.store(false);
  painter_thread.join();
  EXPECT_GE(frames, 34u);
  EXPECT_LE(frames, 43u);  // 40 and a twentieth, which lets a late picture catch up
  // Of all that was published meanwhile, a wait returns only the newest.
  const CapturedFrame newest = expect_frame(*session, first.seq);
  EXPECT_GT(newest.seq, first.seq + 1);
}

TEST(CaptureSession, PointerIsDrawnIntoThePicture) {
  auto server = test::XServer::xvfb(320, 240);
  test::XPainter painter(server.display());
  painter.fill(0, 0, 320, 240, 0x808080);
  painter.move_pointer(300, 220);
  auto [device, session] = start_capture(server, "screen", 30);
  const CapturedFrame before = expect_frame(*session, 0);

  auto differs_near = [](const CapturedFrame& frame, int cx, int cy) {
    for (int y = cy - 8; y <= cy + 8; ++y)
      for (int x = cx - 8; x <= cx + 8; ++x)
        if (rgb_at(frame, x, y) != 0x808080u) return true;
    return false;
  };
  EXPECT_TRUE(differs_near(before, 300, 220));
  EXPECT_FALSE(differs_near(before, 100, 100));
  // Moving the pointer alone (no damage) gives a new picture with the pointer at its new place.
  painter.move_pointer(100, 100);
  const CapturedFrame after = expect_frame(*session, before.seq);
  EXPECT_TRUE(differs_near(after, 100, 100));
  EXPECT_FALSE(differs_near(after, 300, 220));
}

// Whether the spans cover rows [first, end) and have no more than `most` rows in all.
void expect_rows(const CapturedFrame& frame, std::uint32_t first, std::uint32_t end, std::uint32_t most) {
  std::uint32_t covered = 0, total = 0;
  for (const RowSpan& span : frame.changed_rows) {
    total += span.end - span.first;
    covered += std::min(span.end, end) > std::max(span.first, first) ? std::min(span.end, end) - std::max(span.first, first) : 0;
  }
  EXPECT_EQ(covered, end - first) << "seq " << frame.seq;
  EXPECT_LE(total, most) << "seq " << frame.seq;
}

TEST(CaptureSession, EachFrameSaysWhichRowsChangedSinceTheOneBefore) {
  auto server = test::XServer::xvfb(640, 480);
  test::XPainter painter(server.display());
  painter.move_pointer(600, 40);
  painter.fill(0, 0, 640, 480, 0x406080);
  auto [device, session] = start_capture(server, "screen", 30);
  const CapturedFrame first = expect_frame(*session, 0);
  EXPECT_EQ(first.changed_since, 0u);  // the first picture: every row

  painter.fill(100, 200, 50, 30, 0xffffff);
  const CapturedFrame painted = expect_frame(*session, first.seq);
  EXPECT_EQ(painted.changed_since, first.seq);
  expect_rows(painted, 200, 230, 30);

  // The pointer's old and new places, and nothing else.
  painter.move_pointer(300, 400);
  const CapturedFrame moved = expect_frame(*session, painted.seq);
  EXPECT_EQ(moved.changed_since, painted.seq);
  expect_rows(moved, 400, 404, 2 * 64);
  expect_rows(moved, 40, 44, 2 * 64);
}

TEST(CaptureSession, LostServerClosesTheCaptureWithAReason) {
  auto server = test::XServer::xvfb(320, 240);
  auto [device, session] = start_capture(server, "screen", 30);
  const CapturedFrame first = expect_frame(*session, 0);
  server.kill_now();
  FrameWait wait = session->wait_frame(first.seq, 3s);
  ASSERT_TRUE(std::holds_alternative<FrameClosed>(wait));
  EXPECT_EQ(std::get<FrameClosed>(wait).reason, "lost the connection to the X server");
}

}  // namespace
}  // namespace ovindra::capture
