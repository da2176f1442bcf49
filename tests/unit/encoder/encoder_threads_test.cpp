#include "encoder/encoder_threads.hpp"

#include <gtest/gtest.h>

namespace ovindra::encoder {
namespace {

using namespace std::chrono_literals;
using Clock = EncoderThreads::Clock;

TEST(EncoderThreads, FirstCountFollowsTheSizeAndRate) {
  struct Case {
    std::uint32_t width, height, fps;
    int threads;
  };
  for (const Case c : {Case{1280, 720, 30, 1}, Case{1920, 1080, 30, 2}, Case{1920, 1080, 60, 3},
                       Case{3840, 2160, 60, 4}, Case{320, 240, 0, 1}})
    EXPECT_EQ(EncoderThreads(c.width, c.height, c.fps).threads(), c.threads) << c.width << "x" << c.height << "@" << c.fps;
}

// Windows of two seconds of pictures at 60 a second, each costing `cpu`; the answer at the end.
std::optional<int> windows(EncoderThreads& threads, Clock::time_point& now, std::chrono::nanoseconds cpu,
                           int count = 2, int pictures = 120) {
  std::optional<int> answer;
  for (int i = 0; i < count * pictures; ++i, now += 16'667us)
    if (auto changed = threads.observe(cpu, now)) answer = changed;
  return answer;
}

TEST(EncoderThreads, MeasuredCostMovesTheCountOneThreadAWindow) {
  EncoderThreads threads(1920, 1080, 60);  // 3, with 3.3 ms of a 16.7 ms interval for each
  auto now = Clock::now();
  (void)threads.observe(9ms, now - 16'667us);  // starts the first window a picture early
  EXPECT_EQ(windows(threads, now, 9ms), std::nullopt);  // 3 ms a thread: enough
  EXPECT_EQ(windows(threads, now, 14ms), 4);
  EXPECT_EQ(windows(threads, now, 60ms), std::nullopt);  // no more than four
  EXPECT_EQ(windows(threads, now, 7ms), 3);
  EXPECT_EQ(windows(threads, now, 5ms), 2);
  EXPECT_EQ(windows(threads, now, 3ms), std::nullopt);  // one thread would have too little to spare
  EXPECT_EQ(windows(threads, now, 2ms), 1);
  // One busy window between quiet ones, or windows too sparse to tell (a still screen), change
  // nothing.
  EXPECT_EQ(windows(threads, now, 90ms, 1), std::nullopt);
  EXPECT_EQ(windows(threads, now, 2ms, 1), std::nullopt);
  EXPECT_EQ(windows(threads, now, 90ms, 1), std::nullopt);
  EXPECT_EQ(windows(threads, now, 90ms, 2, 3), std::nullopt);
  EXPECT_EQ(threads.threads(), 1);
}

}  // namespace
}  // namespace ovindra::encoder
