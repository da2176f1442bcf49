#include "capture/frame_slot.hpp"

namespace ovindra::capture {

void FrameSlot::publish(CapturedFrame frame) {
  {
    std::lock_guard lock(mutex_);
    latest_ = std::move(frame);
  }
  published_.fetch_add(1);
  changed_.notify_all();
}

void FrameSlot::close(std::optional<std::string> reason) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) closed_ = FrameClosed{std::move(reason)};
  }
  changed_.notify_all();
}

FrameWait FrameSlot::wait(std::uint64_t last_seq, std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return closed_ || (latest_ && latest_->seq > last_seq); });
  if (closed_) return *closed_;
  if (latest_ && latest_->seq > last_seq) return *latest_;
  return FrameNone{};
}

}  // namespace ovindra::capture
