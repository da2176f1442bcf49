#pragma once
// How many sliced threads the software encoder gets: enough that each thread's share of a picture
// takes well under the frame interval, and no more, since each thread adds CPU of its own and
// every picture waits for the slowest slice (which on a busy computer is the one that waits for a
// core). The first count follows from the picture size and rate; after that the measured CPU time
// of the pictures moves it by one thread at a time, after two windows of pictures in a row have
// asked for it, so that it does not swing. CPU time rather than wall time: on a busy computer the wall time grows with the
// wait for a core, which more threads would only lengthen.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace ovindra::encoder {

class EncoderThreads {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMaxThreads = 4;
  // The share of a frame interval that one thread's part of a picture may take: small, because
  // on a busy computer each slice also waits for a core, and a picture waits for its last slice.
  static constexpr double kBudget = 0.2;
  static constexpr auto kWindow = std::chrono::seconds(2);

  EncoderThreads(std::uint32_t width, std::uint32_t height, std::uint32_t fps);

  int threads() const { return threads_; }
  // One encoded picture and the CPU time it took, every thread. A new count when the window just
  // ended is the second in a row to show that the current one is too few or more than needed.
  std::optional<int> observe(std::chrono::nanoseconds cpu, Clock::time_point now);

 private:
  std::chrono::nanoseconds budget_;
  int threads_;
  std::optional<Clock::time_point> window_start_;
  std::vector<std::chrono::nanoseconds> times_;
  int asked_ = 0;  // what the last window asked for: +1, -1 or nothing
};

}  // namespace ovindra::encoder
