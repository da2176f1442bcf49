#pragma once
// The owner's handle of one media pipeline: a thread "ovindra-media" of its own that captures one
// display, encodes it and hands the result to one consumer, either the host session's frame
// channel or the preview page's two channels. Starting returns once the thread exists; what
// happens on it reaches the consumer only as its messages, ending with one end reason.

#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "base/error.hpp"
#include "base/page_channel.hpp"
#include "media/frame_sink.hpp"
#include "media/pipeline_config.hpp"
#include "media/pipeline_control.hpp"

namespace ovindra::media {

class MediaPipeline {
 public:
  // Internal "cannot start media thread: …" when the system refuses the thread; the output is
  // then released without any message.
  static Result<MediaPipeline> start_host(PipelineConfig config, FrameSink sink);
  static Result<MediaPipeline> start_preview(PipelineConfig config, std::shared_ptr<base::PageChannel> frames,
                                             std::shared_ptr<base::PageChannel> events);

  MediaPipeline(MediaPipeline&& other) noexcept = default;
  MediaPipeline& operator=(MediaPipeline&& other) noexcept;
  // Stops and joins first: a pipeline never outlives its handle.
  ~MediaPipeline() { stop(); }

  // Raises the stop flag and joins the thread; blocks for at most the rest of one iteration and
  // the teardown. Later calls only raise the flag again.
  void stop();

  // Where the owner stores its bitrate and key-frame requests.
  PipelineControl& control() const { return *control_; }

 private:
  MediaPipeline(std::shared_ptr<PipelineControl> control, std::thread thread,
                std::shared_ptr<std::exception_ptr> failure)
      : control_(std::move(control)), thread_(std::move(thread)), failure_(std::move(failure)) {}
  static Result<MediaPipeline> start(PipelineConfig config, std::unique_ptr<PipelineOutput> output,
                                     std::shared_ptr<PipelineControl> control);

  std::shared_ptr<PipelineControl> control_;
  std::optional<std::thread> thread_;
  // What left the thread body by an exception; read only after the join.
  std::shared_ptr<std::exception_ptr> failure_;
};

}  // namespace ovindra::media
