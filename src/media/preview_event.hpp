#pragma once
// The two message formats of the preview page: a binary frame message per access unit on
// `frames`, and JSON events on `events`, tagged by "type".

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/page_channel.hpp"
#include "encoder/h264_encoder.hpp"
#include "media/end_reason.hpp"
#include "media/preview_stats.hpp"
#include "media/stream_info.hpp"

namespace ovindra::media {

// Byte 0: 1 for a key frame, else 0; bytes 1-3: zero; bytes 4-11: the presentation time in
// microseconds, signed little-endian; then the access unit as the encoder made it.
struct PreviewFrame {
  static std::vector<std::uint8_t> encode(const encoder::EncodedFrame& frame);
};

// {"type": "stream", "info": …}, {"type": "stats", "stats": …} or {"type": "ended", "reason": …}.
struct PreviewEvent {
  std::variant<PreviewStreamInfo, PreviewStats, EndReason> content;

  // None when the JSON cannot be written (text that is not UTF-8).
  std::optional<std::string> serialize() const;
};

namespace preview {

// True when the channel took it.
bool send_stream_info(base::PageChannel& events, const PreviewStreamInfo& info);
// A failure is of no consequence: nothing is sent after it anyway.
void send_ended(base::PageChannel& events, const EndReason& reason);

}  // namespace preview
}  // namespace ovindra::media
