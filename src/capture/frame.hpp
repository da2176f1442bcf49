#pragma once
// A captured picture: 32-bit pixels in memory order B, G, R, X (the X byte is not alpha).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "capture/changed_rows.hpp"

namespace ovindra::capture {

struct BgraImage {
  const std::uint8_t* pixels = nullptr;
  std::size_t stride = 0;  // bytes from one row to the next
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct CapturedFrame {
  std::chrono::steady_clock::time_point captured_at;  // when the picture was complete
  std::uint64_t seq = 0;                              // 1 for the first picture of a session, then +1
  BgraImage image;
  // While any copy of the frame holds this, the capture does not write these pixels again.
  std::shared_ptr<const void> keep_alive;
  // The rows that may differ from the picture of the frame whose seq is `changed_since`; 0 means
  // that any row may differ (the first picture, a new size or place of the monitor).
  std::uint64_t changed_since = 0;
  std::vector<RowSpan> changed_rows;

  std::uint32_t width() const { return image.width; }
  std::uint32_t height() const { return image.height; }
};

}  // namespace ovindra::capture
