#include "media/frame_channel.hpp"

namespace ovindra::media {

void FrameChannel::queued(std::unique_lock<std::mutex>& held) {
  auto wake = wake_;
  held.unlock();
  changed_.notify_all();
  if (wake) wake();
}

FrameChannel::Sent FrameChannel::try_send(PipelineMessage message) {
  std::unique_lock held(mutex_);
  if (receiver_closed_) return Sent::Closed;
  if (queue_.size() >= capacity_) return Sent::Full;
  queue_.push_back(std::move(message));
  queued(held);
  return Sent::Queued;
}

bool FrameChannel::send_waiting(PipelineMessage message, const std::atomic<bool>& give_up) {
  // The stop flag has no way to wake this wait, so it is looked at every few milliseconds.
  constexpr auto kLook = std::chrono::milliseconds(5);
  std::unique_lock held(mutex_);
  for (;;) {
    if (receiver_closed_) return false;
    if (queue_.size() < capacity_) break;
    if (give_up.load()) return false;
    changed_.wait_for(held, kLook);
  }
  queue_.push_back(std::move(message));
  queued(held);
  return true;
}

std::optional<PipelineMessage> FrameChannel::try_receive() {
  std::unique_lock held(mutex_);
  if (queue_.empty()) return std::nullopt;
  PipelineMessage message = std::move(queue_.front());
  queue_.pop_front();
  held.unlock();
  changed_.notify_all();
  return message;
}

std::optional<PipelineMessage> FrameChannel::receive(std::chrono::nanoseconds timeout) {
  {
    std::unique_lock held(mutex_);
    changed_.wait_for(held, timeout, [&] { return !queue_.empty() || sender_closed_; });
  }
  return try_receive();
}

void FrameChannel::set_on_message(std::function<void()> wake) {
  std::lock_guard held(mutex_);
  wake_ = std::move(wake);
}

void FrameChannel::close_sender() {
  std::unique_lock held(mutex_);
  sender_closed_ = true;
  auto wake = wake_;
  held.unlock();
  changed_.notify_all();
  if (wake) wake();
}

void FrameChannel::close_receiver() {
  {
    std::lock_guard held(mutex_);
    receiver_closed_ = true;
    queue_.clear();
  }
  changed_.notify_all();
}

bool FrameChannel::sender_closed() const {
  std::lock_guard held(mutex_);
  return sender_closed_;
}

std::size_t FrameChannel::size() const {
  std::lock_guard held(mutex_);
  return queue_.size();
}

std::pair<FrameSender, FrameReceiver> make_frame_channel(std::size_t capacity) {
  auto channel = std::make_shared<FrameChannel>(capacity);
  return {FrameSender(channel), FrameReceiver(channel)};
}

}  // namespace ovindra::media
