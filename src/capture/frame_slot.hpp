#pragma once
// The latest-frame slot between a capture thread and the pipeline thread: only the newest picture
// is kept, and a closed slot stays closed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "capture/frame.hpp"

namespace ovindra::capture {

struct FrameNone {};
struct FrameClosed {
  // Absent: the display went away (switched off, unplugged). A text: the capture was stopped or failed.
  std::optional<std::string> reason;
};
using FrameWait = std::variant<CapturedFrame, FrameNone, FrameClosed>;

class FrameSlot {
 public:
  // A frame that replaces one nobody took gets that one's changes too, so that its changed rows
  // always lead from the last frame taken.
  void publish(CapturedFrame frame);
  // Only the first close counts; its reason is kept.
  void close(std::optional<std::string> reason);
  // A frame newer than `last_seq`, or none after `timeout`, or closed (which wins over a frame).
  FrameWait wait(std::uint64_t last_seq, std::chrono::nanoseconds timeout);
  std::uint64_t published() const { return published_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<FrameClosed> closed_;
  std::optional<CapturedFrame> latest_;
  std::uint64_t taken_seq_ = 0;
  std::atomic<std::uint64_t> published_{0};
};

}  // namespace ovindra::capture
