#include "capture/grab_timing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ovindra::capture {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr nanoseconds k60Fps = 1'000'000'000ns / 60;

// A scripted X event source and the capture's loop around it, in simulated time: the loop wakes at
// the next change the script sends or when the timing says a look is due, and grabs then.
// Returns the grab times, counted from the start.
std::vector<nanoseconds> grabs_for(const std::vector<nanoseconds>& changes, nanoseconds interval, nanoseconds until) {
  const GrabTiming::Clock::time_point start{1h};
  GrabTiming timing(interval);
  std::vector<nanoseconds> grabs;
  std::size_t next = 0;
  for (;;) {
    const auto due = timing.due();
    if (next < changes.size() && (!due || start + changes[next] <= *due)) {
      timing.changed(start + changes[next++]);
      continue;
    }
    if (!due || *due > start + until) return grabs;
    timing.looked(*due);
    grabs.push_back(*due - start);
  }
}

TEST(GrabTiming, ChangeAfterAStillSecondIsGrabbedWithinAMillisecondOfItsDamage) {
  const auto grabs = grabs_for({0ns, 1s + 300us}, k60Fps, 3s);
  ASSERT_EQ(grabs.size(), 2u);
  EXPECT_EQ(grabs[0], 0ns);  // the first picture
  EXPECT_GE(grabs[1], 1s + 300us);
  EXPECT_LE(grabs[1], 1s + 1300us);
}

TEST(GrabTiming, TwoChangesWithinAnIntervalMakeOneGrabAtItsEnd) {
  const auto grabs = grabs_for({0ns, 2s, 2s + 3ms, 2s + 8ms}, k60Fps, 3s);
  ASSERT_EQ(grabs.size(), 3u);
  EXPECT_EQ(grabs[1], 2s);
  EXPECT_GE(grabs[2], 2s + k60Fps * 9 / 10);
  EXPECT_LE(grabs[2], 2s + k60Fps);
}

TEST(GrabTiming, StillScreenMakesNoGrab) {
  EXPECT_EQ(grabs_for({0ns}, k60Fps, 10s).size(), 1u);
  GrabTiming timing(k60Fps);
  EXPECT_EQ(timing.due(), std::nullopt);
}

TEST(GrabTiming, PictureChangingAtTheFrameRateWithJitterIsGrabbedAsItChanges) {
  // Up to ±1.5 ms late or early on a steady clock of the painter's, for ten seconds; and the same
  // with one picture in ten 12 ms late, as on a busy machine: the later ones catch up again.
  for (const int late_every : {0, 10}) {
    std::vector<nanoseconds> changes;
    for (int i = 0; i < 600; ++i) {
      const bool late = late_every != 0 && i % late_every == 0;
      changes.push_back(1s + i * k60Fps + nanoseconds((i * 7919 % 31 - 15) * 100'000) + (late ? 12ms : 0ms));
    }
    const auto grabs = grabs_for(changes, k60Fps, 20s);
    ASSERT_EQ(grabs.size(), changes.size()) << "late every " << late_every;
    std::vector<nanoseconds> waits;
    for (std::size_t i = 0; i < changes.size(); ++i) waits.push_back(grabs[i] - changes[i]);
    std::sort(waits.begin(), waits.end());
    // After a late one, the next waits for the spacing; the budget holds none back for long.
    EXPECT_LE(waits[waits.size() / 2], late_every == 0 ? 500us : 4ms) << "late every " << late_every;
    EXPECT_LE(waits.back(), late_every == 0 ? 1500us : 13ms) << "late every " << late_every;
  }
}

TEST(GrabTiming, ScreenChangingFasterThanTheFrameRateIsGrabbedAtTheFrameRate) {
  struct Case {
    nanoseconds interval;
    nanoseconds every;
  };
  for (const Case& c : {Case{k60Fps, 2ms}, Case{k60Fps, 15500us}, Case{50ms, 1ms}}) {
    std::vector<nanoseconds> changes;
    for (nanoseconds at = 0ns; at < 10s; at += c.every) changes.push_back(at);
    const auto grabs = grabs_for(changes, c.interval, 10s);
    const auto intervals = 10s / c.interval;
    // The first grab, the half to spare and the twentieth that lets a late picture catch up.
    EXPECT_LE(static_cast<std::int64_t>(grabs.size()), intervals * 105 / 100 + 3) << "every " << c.every.count();
    EXPECT_GE(static_cast<std::int64_t>(grabs.size()), intervals * 98 / 100) << "every " << c.every.count();
  }
}

}  // namespace
}  // namespace ovindra::capture
