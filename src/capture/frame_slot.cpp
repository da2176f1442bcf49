#include "capture/frame_slot.hpp"

namespace ovindra::capture {

void FrameSlot::publish(CapturedFrame frame) {
  {
    std::lock_guard lock(mutex_);
    if (latest_ && latest_->seq > taken_seq_ && frame.changed_since != 0 && frame.changed_since == latest_->seq) {
      frame.changed_since = latest_->changed_since;
      for (const RowSpan& span : latest_->changed_rows) add_rows(frame.changed_rows, span);
    }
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
  if (latest_ && latest_->seq > last_seq) {
    taken_seq_ = latest_->seq;
    return *latest_;
  }
  return FrameNone{};
}

}  // namespace ovindra::capture
