#pragma once
// The preview pipeline's output: the page's `frames` and `events` channels.

#include <memory>

#include "base/page_channel.hpp"
#include "media/pipeline_output.hpp"

namespace ovindra::media {

class PreviewChannels final : public PipelineOutput {
 public:
  PreviewChannels(std::shared_ptr<base::PageChannel> frames, std::shared_ptr<base::PageChannel> events)
      : frames_(std::move(frames)), events_(std::move(events)) {}

  bool stream(const PreviewStreamInfo& info) override;
  bool frame(const encoder::EncodedFrame& frame) override;
  void stats(const PreviewStats& stats) override;
  void ended(const EndReason& reason) override;

 private:
  std::shared_ptr<base::PageChannel> frames_;
  std::shared_ptr<base::PageChannel> events_;
};

}  // namespace ovindra::media
