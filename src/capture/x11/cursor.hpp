#pragma once
// The pointer's image, drawn into grabbed pictures (the X server never puts it into the screen
// contents that a grab reads).

#include <cstdint>
#include <vector>

namespace ovindra::capture::x11 {

struct CursorImage {
  int width = 0;
  int height = 0;
  int hot_x = 0;
  int hot_y = 0;
  std::vector<std::uint32_t> argb;  // premultiplied alpha, row after row
};

// Blends the cursor with its hot spot at (x, y) of the picture (the picture's own coordinates;
// parts outside it are left out).
void draw_cursor(std::uint8_t* bgrx, std::size_t stride, int width, int height, const CursorImage& cursor, int x, int y);

}  // namespace ovindra::capture::x11
