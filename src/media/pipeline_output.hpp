#pragma once
// Where a pipeline run delivers what it made: the host session's frame channel or the two
// channels of the preview page.

#include "encoder/h264_encoder.hpp"
#include "media/end_reason.hpp"
#include "media/preview_stats.hpp"
#include "media/stream_info.hpp"

namespace ovindra::media {

class PipelineOutput {
 public:
  virtual ~PipelineOutput() = default;
  // False once the consumer is gone, which ends the run; these two are never dropped silently.
  virtual bool stream(const PreviewStreamInfo& info) = 0;
  virtual bool frame(const encoder::EncodedFrame& frame) = 0;
  // Lost quietly when they cannot be delivered.
  virtual void stats(const PreviewStats& stats) = 0;
  virtual void ended(const EndReason& reason) = 0;
};

}  // namespace ovindra::media
