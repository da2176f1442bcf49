#include "signaling/lan_tcp/frame.hpp"

#include <algorithm>

namespace ovindra::signaling::lan_tcp {

void FrameReader::handle_input(std::string_view bytes) {
  while (!bytes.empty() && !error_) {
    if (body_wanted_ == 0) {
      const std::size_t take = std::min(bytes.size(), 4 - length_have_);
      std::copy_n(bytes.begin(), take, length_bytes_ + length_have_);
      length_have_ += take;
      bytes.remove_prefix(take);
      if (length_have_ < 4) return;
      length_have_ = 0;
      const std::uint32_t length = (std::uint32_t(length_bytes_[0]) << 24) | (std::uint32_t(length_bytes_[1]) << 16) |
                                   (std::uint32_t(length_bytes_[2]) << 8) | std::uint32_t(length_bytes_[3]);
      if (length == 0 || length > kMaxFrameLength) {
        // Never skipped over: the rest of the stream cannot be trusted to be framed.
        error_ = true;
        ready_.push_back(FrameError{"frame of " + std::to_string(length) + " bytes is outside the allowed range"});
        return;
      }
      body_wanted_ = length;
      body_.clear();
      body_.reserve(length);
    }
    const std::size_t take = std::min(bytes.size(), body_wanted_ - body_.size());
    body_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (body_.size() == body_wanted_) {
      body_wanted_ = 0;
      ready_.push_back(std::move(body_));
      body_ = std::string();
    }
  }
}

std::optional<FrameReader::Output> FrameReader::poll_output() {
  if (ready_.empty()) return std::nullopt;
  Output next = std::move(ready_.front());
  ready_.pop_front();
  return next;
}

Expected<std::string, std::string> encode_frame(std::string_view text) {
  if (text.size() > kMaxFrameLength) return unexpected(std::string("message is too large to send"));
  const auto length = static_cast<std::uint32_t>(text.size());
  std::string frame;
  frame.reserve(4 + text.size());
  frame.push_back(static_cast<char>(length >> 24));
  frame.push_back(static_cast<char>(length >> 16));
  frame.push_back(static_cast<char>(length >> 8));
  frame.push_back(static_cast<char>(length));
  frame.append(text);
  return frame;
}

}  // namespace ovindra::signaling::lan_tcp
