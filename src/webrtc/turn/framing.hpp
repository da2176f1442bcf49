#pragma once
// Splitting a TCP or TLS byte stream into STUN messages and ChannelData frames.

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace ovindra::webrtc::turn::framing {

struct NeedMore {};
struct NotTurn {};
// A frame at the front of a buffer: its size, and the bytes it takes off the stream
// (ChannelData is padded to 4 there; the padding is not part of the frame).
struct FrameAt {
  std::size_t size;
  std::size_t consumed;
};

std::variant<NeedMore, NotTurn, FrameAt> frame_at_front(std::span<const std::uint8_t> buffer);

// A stream's receive buffer: append what was read, then take frames off the front.
class StreamFramer {
 public:
  struct Frame {
    std::vector<std::uint8_t> bytes;
  };
  using Next = std::variant<NeedMore, NotTurn, Frame>;

  void append(std::span<const std::uint8_t> bytes);
  Next next();
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;  // bytes already taken off, dropped on the next append
};

}  // namespace ovindra::webrtc::turn::framing
