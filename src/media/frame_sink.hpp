#pragma once
// The host pipeline's end of the host session's frame channel. Frames and samples never wait: a
// full channel drops the frame, raises the session's key-frame signal and skips every delta frame
// until a key frame has been queued, so the session never gets a frame it cannot decode. The
// stream description and the end reason wait for room.

#include <atomic>
#include <memory>

#include "media/frame_channel.hpp"
#include "media/pipeline_control.hpp"
#include "media/pipeline_output.hpp"

namespace ovindra::media {

class FrameSink final : public PipelineOutput {
 public:
  FrameSink(FrameSender sender, std::shared_ptr<std::atomic<bool>> keyframe_signal)
      : sender_(std::move(sender)), keyframe_signal_(std::move(keyframe_signal)) {}

  // Waiting sends give up once this pipeline's stop was requested: its owner is then joining the
  // thread and no longer receiving.
  void watch_stop(std::shared_ptr<const PipelineControl> control) { control_ = std::move(control); }

  bool stream(const PreviewStreamInfo& info) override;
  bool frame(const encoder::EncodedFrame& frame) override;
  void stats(const PreviewStats& stats) override;
  void ended(const EndReason& reason) override;

  bool waiting_for_key_frame() const { return waiting_for_key_frame_; }

 private:
  const std::atomic<bool>& stop_flag() const;

  FrameSender sender_;
  std::shared_ptr<std::atomic<bool>> keyframe_signal_;
  std::shared_ptr<const PipelineControl> control_;
  bool waiting_for_key_frame_ = false;  // a frame was dropped and no key frame queued since
};

}  // namespace ovindra::media
