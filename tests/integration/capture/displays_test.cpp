#include "capture/display.hpp"

#include <gtest/gtest.h>

#include "capture/capture_session.hpp"
#include "support/x_server.hpp"

namespace ovindra::capture {
namespace {

using namespace std::chrono_literals;

TEST(Displays, XrandrMonitorsInTheFixedOrder) {
  auto server = test::XServer::xorg_dummy();
  server.xrandr({"--output", "DUMMY0", "--mode", "1920x1080", "--primary"});
  server.xrandr({"--addmode", "DUMMY1", "1280x720"});
  server.xrandr({"--addmode", "DUMMY2", "1024x768"});
  // Left of the primary, and a third one below the second: same x, larger y.
  server.xrandr({"--output", "DUMMY1", "--mode", "1280x720", "--left-of", "DUMMY0"});
  server.xrandr({"--output", "DUMMY2", "--mode", "1024x768", "--below", "DUMMY1"});

  auto displays = list_displays(server.display());
  ASSERT_TRUE(displays) << displays.error().text();
  ASSERT_EQ(displays->size(), 3u);
  EXPECT_EQ((*displays)[0], (DisplayInfo{"DUMMY0", "Display 1", 1280, 0, 1920, 1080, true, 1.0f}));
  EXPECT_EQ((*displays)[1], (DisplayInfo{"DUMMY1", "Display 2", 0, 0, 1280, 720, false, 1.0f}));
  EXPECT_EQ((*displays)[2], (DisplayInfo{"DUMMY2", "Display 3", 0, 720, 1024, 768, false, 1.0f}));

  auto found = find_monitor("DUMMY2", server.display());
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->y, 720);
  auto wrong_case = find_monitor("dummy2", server.display());
  ASSERT_FALSE(wrong_case);
  EXPECT_EQ(wrong_case.error(), base::AppError::validation("displayGone", "The selected display is no longer connected"));

  server.xrandr({"--output", "DUMMY2", "--off"});
  EXPECT_FALSE(find_monitor("DUMMY2", server.display()));
  EXPECT_EQ(list_displays(server.display())->size(), 2u);
}

TEST(Displays, ResolutionChangeShowsInTheFrameSizeAndSwitchingOffEndsTheCapture) {
  auto server = test::XServer::xorg_dummy();
  server.xrandr({"--output", "DUMMY0", "--mode", "1280x720", "--primary"});
  server.xrandr({"--addmode", "DUMMY1", "1024x768"});
  server.xrandr({"--addmode", "DUMMY1", "800x600"});
  server.xrandr({"--output", "DUMMY1", "--mode", "1024x768", "--right-of", "DUMMY0"});

  auto device = create_capture_device(server.display());
  ASSERT_TRUE(device) << device.error().text();
  auto monitor = find_monitor("DUMMY1", server.display());
  ASSERT_TRUE(monitor) << monitor.error().text();
  auto session = CaptureSession::start(*device, *monitor, 30);
  ASSERT_TRUE(session) << session.error().text();

  FrameWait first = (*session)->wait_frame(0, 3s);
  ASSERT_TRUE(std::holds_alternative<CapturedFrame>(first));
  EXPECT_EQ(std::get<CapturedFrame>(first).width(), 1024u);

  server.xrandr({"--output", "DUMMY1", "--mode", "800x600"});
  FrameWait resized = (*session)->wait_frame(std::get<CapturedFrame>(first).seq, 3s);
  ASSERT_TRUE(std::holds_alternative<CapturedFrame>(resized));
  EXPECT_EQ(std::get<CapturedFrame>(resized).width(), 800u);
  EXPECT_EQ(std::get<CapturedFrame>(resized).height(), 600u);

  server.xrandr({"--output", "DUMMY1", "--off"});
  FrameWait gone = (*session)->wait_frame(std::get<CapturedFrame>(resized).seq, 3s);
  ASSERT_TRUE(std::holds_alternative<FrameClosed>(gone));
  EXPECT_EQ(std::get<FrameClosed>(gone).reason, std::nullopt);
}

}  // namespace
}  // namespace ovindra::capture
