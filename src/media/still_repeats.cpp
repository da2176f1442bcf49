#include "media/still_repeats.hpp"

#include <algorithm>

namespace ovindra::media {

StillRepeats::StillRepeats(std::uint32_t fps)
    : frame_interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                      std::max<std::uint32_t>(fps, 1)) {}

void StillRepeats::changed(Clock::time_point now) {
  next_ = now + kSettle;
  refine_until_ = next_ + kLongest;
}

void StillRepeats::repeated(Clock::time_point now, std::span<const encoder::EncodedFrame> outputs,
                            std::optional<int> floor_qp) {
  if (std::ranges::any_of(outputs, &encoder::EncodedFrame::key_frame)) return changed(now);
  const bool nothing_left = floor_qp && std::ranges::any_of(outputs, [&](const encoder::EncodedFrame& frame) {
    return frame.qp && *frame.qp <= *floor_qp && frame.data.size() <= kNothingLeftBytes;
  });
  if (!refine_until_ || nothing_left || now + frame_interval_ > *refine_until_) return keep_alive(now);
  next_ = now + frame_interval_;
}

void StillRepeats::keep_alive(Clock::time_point now) {
  refine_until_.reset();
  next_ = now + kKeepAlive;
}

}  // namespace ovindra::media
