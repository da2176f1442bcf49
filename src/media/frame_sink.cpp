#include "media/frame_sink.hpp"

namespace ovindra::media {

const std::atomic<bool>& FrameSink::stop_flag() const {
  static const std::atomic<bool> never{false};
  return control_ ? control_->stop_requested : never;
}

bool FrameSink::stream(const PreviewStreamInfo& info) { return sender_->send_waiting(info, stop_flag()); }

bool FrameSink::frame(const encoder::EncodedFrame& frame) {
  if (!frame.key_frame && waiting_for_key_frame_) return true;
  switch (sender_->try_send(frame)) {
    case FrameChannel::Sent::Queued: waiting_for_key_frame_ = false; return true;
    case FrameChannel::Sent::Full:
      waiting_for_key_frame_ = true;
      keyframe_signal_->store(true);
      return true;
    case FrameChannel::Sent::Closed: return false;
  }
  return false;
}

void FrameSink::stats(const PreviewStats& stats) { (void)sender_->try_send(stats); }

void FrameSink::ended(const EndReason& reason) { (void)sender_->send_waiting(reason, stop_flag()); }

}  // namespace ovindra::media
