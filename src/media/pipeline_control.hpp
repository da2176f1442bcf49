#pragma once
// The only state a running pipeline thread shares with its owner. Every field is an atomic: the
// owner stores requests, the loop takes them with swaps, so each request is acted on once and a
// second request before the loop looked replaces the first.

#include <atomic>
#include <cstdint>

namespace ovindra::media {

struct PipelineControl {
  std::atomic<std::uint32_t> requested_bitrate{0};  // bits per second; 0 = no request
  std::atomic<bool> stop_requested{false};          // only ever set
  std::atomic<bool> keyframe_requested{false};
};

}  // namespace ovindra::media
