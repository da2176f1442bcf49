/*
 * Blends a premultiplied ARGB cursor into a four-byte-per-pixel picture, after clipping it to the
 * picture's edges.
 */
#include "capture/x11/cursor.hpp"

#include <algorithm>

namespace ovindra::capture::x11 {

void draw_cursor(std::uint8_t* bgrx, std::size_t stride, int width, int height, const CursorImage& cursor, int x,
                 int y) {
  const int left = x - cursor.hot_x;
  const int top = y - cursor.hot_y;
  // The ranges are in cursor coordinates. With x = 2 and hot_x = 5, left is -3, so drawing starts
  // at cursor column 3.
  const int first_column = std::max(0, -left);
  const int end_column = std::min(cursor.width, width - left);
  const int first_row = std::max(0, -top);
  const int end_row = std::min(cursor.height, height - top);
  for (int row = first_row; row < end_row; ++row) {
    std::uint8_t* out = bgrx + static_cast<std::size_t>(top + row) * stride + static_cast<std::size_t>(left) * 4;
    const std::uint32_t* in = cursor.argb.data() + static_cast<std::size_t>(row) * cursor.width;
    for (int column = first_column; column < end_column; ++column) {
      const std::uint32_t pixel = in[column];
      const unsigned alpha = pixel >> 24;
      if (alpha == 0) continue;
      std::uint8_t* target = out + column * 4;
      const unsigned keep = 255 - alpha;
      for (int channel = 0; channel < 3; ++channel) {
        const unsigned source = (pixel >> (8 * channel)) & 0xff;  // B, G, R from the low byte up
        // The source is already multiplied by alpha, so only the target is scaled; 127 rounds to
        // nearest. Alpha 128, source 64 over 200 gives 64 + 100 = 164. The cap stops wraparound
        // when a channel exceeds its alpha.
        target[channel] = static_cast<std::uint8_t>(std::min(255u, source + (target[channel] * keep + 127) / 255));
      }
    }
  }
}

}  // namespace ovindra::capture::x11
