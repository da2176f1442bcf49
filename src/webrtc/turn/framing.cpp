/*
 * Cuts TURN frames out of a byte stream: a stateless check measures the frame at the front, and
 * the framer copies it out and moves its start offset past it.
 */
#include "webrtc/turn/framing.hpp"

namespace ovindra::webrtc::turn::framing {

std::variant<NeedMore, NotTurn, FrameAt> frame_at_front(std::span<const std::uint8_t> buffer) {
  if (buffer.size() < 4) return NeedMore{};
  const std::size_t length = (std::size_t{buffer[2]} << 8) | buffer[3];
  // STUN: the length leaves out the 20-byte header.
  if (buffer[0] < 0x40) {
    if (length % 4 != 0) return NotTurn{};
    const std::size_t size = 20 + length;
    if (buffer.size() < size) return NeedMore{};
    return FrameAt{size, size};
  }
  // ChannelData: a length of 5 gives a 9-byte frame that takes 12 bytes off the stream, and it
  // waits for the padding too.
  if (buffer[0] < 0x80) {
    const std::size_t size = 4 + length;
    const std::size_t consumed = (size + 3) & ~std::size_t{3};
    if (buffer.size() < consumed) return NeedMore{};
    return FrameAt{size, consumed};
  }
  return NotTurn{};
}

void StreamFramer::append(std::span<const std::uint8_t> bytes) {
  // Taken bytes are dropped once per append, not once per frame.
  if (start_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

StreamFramer::Next StreamFramer::next() {
  const auto front = std::span<const std::uint8_t>(buffer_).subspan(start_);
  const auto found = frame_at_front(front);
  if (std::holds_alternative<NeedMore>(found)) return NeedMore{};
  if (std::holds_alternative<NotTurn>(found)) return NotTurn{};
  const auto [size, consumed] = std::get<FrameAt>(found);
  Frame frame{{front.begin(), front.begin() + static_cast<std::ptrdiff_t>(size)}};
  start_ += consumed;
  return frame;
}

}  // namespace ovindra::webrtc::turn::framing
