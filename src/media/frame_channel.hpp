#pragma once
// The host session's frame channel: a bounded queue from the pipeline thread (a plain thread,
// never the async runtime) to the session task. Either end going away closes it: the sender then
// sees "closed", the receiver gets what is left and then the end.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "encoder/h264_encoder.hpp"
#include "media/end_reason.hpp"
#include "media/preview_stats.hpp"
#include "media/stream_info.hpp"

namespace ovindra::media {

using PipelineMessage = std::variant<PreviewStreamInfo, encoder::EncodedFrame, PreviewStats, EndReason>;

// A small channel: a session that falls behind loses frames instead of queueing latency.
inline constexpr std::size_t kFrameChannelCapacity = 6;

class FrameChannel {
 public:
  enum class Sent { Queued, Full, Closed };

  explicit FrameChannel(std::size_t capacity) : capacity_(capacity) {}

  Sent try_send(PipelineMessage message);
  // Waits for room. Gives up (false) when the receiver is gone, or when `give_up` is raised while
  // the queue is still full: an owner that stops the pipeline joins it instead of receiving.
  bool send_waiting(PipelineMessage message, const std::atomic<bool>& give_up);

  std::optional<PipelineMessage> try_receive();
  // Waits up to `timeout` for a message; none on time-out or when the sender is gone and the
  // queue is empty.
  std::optional<PipelineMessage> receive(std::chrono::nanoseconds timeout);
  // Called on the sending thread after each queued message, so an async receiver can wake up.
  void set_on_message(std::function<void()> wake);

  void close_sender();
  void close_receiver();
  bool sender_closed() const;
  std::size_t size() const;
  std::size_t capacity() const { return capacity_; }

 private:
  void queued(std::unique_lock<std::mutex>& held);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<PipelineMessage> queue_;
  std::function<void()> wake_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

// One end of the channel; it closes its side when it goes.
template <void (FrameChannel::*close_side)()>
class FrameChannelEnd {
 public:
  explicit FrameChannelEnd(std::shared_ptr<FrameChannel> channel) : channel_(std::move(channel)) {}
  FrameChannelEnd(FrameChannelEnd&&) noexcept = default;
  FrameChannelEnd& operator=(FrameChannelEnd&&) = delete;
  ~FrameChannelEnd() {
    if (channel_) ((*channel_).*close_side)();
  }
  FrameChannel& operator*() const { return *channel_; }
  FrameChannel* operator->() const { return channel_.get(); }

 private:
  std::shared_ptr<FrameChannel> channel_;
};

using FrameSender = FrameChannelEnd<&FrameChannel::close_sender>;
using FrameReceiver = FrameChannelEnd<&FrameChannel::close_receiver>;

std::pair<FrameSender, FrameReceiver> make_frame_channel(std::size_t capacity);

}  // namespace ovindra::media
