#include "encoder/encoder_threads.hpp"

#include <algorithm>
#include <cmath>

namespace ovindra::encoder {
namespace {

// One thread of libx264 (ultrafast) on a picture full of motion, on a current desktop processor.
constexpr double kNanosecondsPerPixel = 3.5;
// Pictures a window needs before its median counts.
constexpr std::size_t kMinPictures = 20;

}  // namespace

EncoderThreads::EncoderThreads(std::uint32_t width, std::uint32_t height, std::uint32_t fps)
    : budget_(std::chrono::nanoseconds(
          static_cast<std::int64_t>(kBudget * 1e9 / std::max<std::uint32_t>(fps, 1)))) {
  const double one_thread_ns = kNanosecondsPerPixel * double(width) * double(height);
  threads_ = std::clamp(static_cast<int>(std::ceil(one_thread_ns / double(budget_.count()))), 1, kMaxThreads);
}

std::optional<int> EncoderThreads::observe(std::chrono::nanoseconds cpu, Clock::time_point now) {
  if (!window_start_) window_start_ = now;
  times_.push_back(cpu);
  if (now - *window_start_ < kWindow) return std::nullopt;
  window_start_ = now;
  if (times_.size() < kMinPictures) {
    times_.clear();
    asked_ = 0;
    return std::nullopt;
  }
  std::nth_element(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(times_.size() / 2), times_.end());
  const auto median = times_[times_.size() / 2];
  times_.clear();
  int step = 0;
  if (median > budget_ * threads_ && threads_ < kMaxThreads)
    step = 1;
  // With one thread fewer each would still have room to spare.
  else if (threads_ > 1 && median * 5 < budget_ * (threads_ - 1) * 4)
    step = -1;
  // Each change costs a key frame: a busy stretch of a single window is not enough.
  const bool again = step != 0 && step == asked_;
  asked_ = again ? 0 : step;
  if (!again) return std::nullopt;
  threads_ += step;
  return threads_;
}

}  // namespace ovindra::encoder
