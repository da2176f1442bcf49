#pragma once
// LAN signalling frames: a 4-byte big-endian length from 1 to 65,536, then that many bytes of
// one message's JSON text. The reader is fed received bytes and hands out whole frames.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/expected.hpp"

namespace ovindra::signaling::lan_tcp {

inline constexpr std::size_t kMaxFrameLength = 65536;

struct FrameError {
  std::string text;
};

class FrameReader {
 public:
  using Output = std::variant<std::string, FrameError>;

  // After an error the stream is over: further input is ignored.
  void handle_input(std::string_view bytes);

  // The next whole frame, or the error that ended the stream; nothing while more bytes are needed.
  std::optional<Output> poll_output();

  // Whether the stream may end here without losing part of a frame. An end inside the length
  // bytes counts as a clean end: no frame text was cut.
  bool at_clean_end() const { return !error_ && body_wanted_ == 0; }

 private:
  std::deque<Output> ready_;
  std::uint8_t length_bytes_[4] = {};
  std::size_t length_have_ = 0;
  std::string body_;
  std::size_t body_wanted_ = 0;  // non-zero while a frame's text is being filled
  bool error_ = false;
};

// The 4 length bytes followed by the text; an error text when the text is too long.
Expected<std::string, std::string> encode_frame(std::string_view text);

}  // namespace ovindra::signaling::lan_tcp
