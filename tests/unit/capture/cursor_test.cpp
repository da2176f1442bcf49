#include "capture/x11/cursor.hpp"

#include <gtest/gtest.h>

#include <array>

namespace ovindra::capture::x11 {
namespace {

TEST(DrawCursor, BlendsPremultipliedPixelsAroundTheHotSpotAndClips) {
  // A 2×2 cursor with its hot spot at its lower-right pixel: opaque red, half-transparent
  // premultiplied white, fully transparent, opaque blue.
  const CursorImage cursor{2, 2, 1, 1, {0xffff0000u, 0x80808080u, 0x00000000u, 0xff0000ffu}};
  std::vector<std::uint8_t> picture(4 * 3 * 4, 0x40);  // 4×3, every channel 0x40
  const std::size_t stride = 4 * 4;
  auto pixel = [&](int x, int y) {
    const std::uint8_t* p = &picture[y * stride + x * 4];
    return std::array<int, 3>{p[2], p[1], p[0]};  // R, G, B
  };

  draw_cursor(picture.data(), stride, 4, 3, cursor, 1, 1);
  EXPECT_EQ(pixel(0, 0), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(pixel(1, 0), (std::array<int, 3>{128 + 32, 128 + 32, 128 + 32}));  // 0x80 + 0x40 × 127/255
  EXPECT_EQ(pixel(0, 1), (std::array<int, 3>{0x40, 0x40, 0x40}));
  EXPECT_EQ(pixel(1, 1), (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ(pixel(2, 1), (std::array<int, 3>{0x40, 0x40, 0x40}));

  // Hot spot at the picture's corner: only the cursor's top-left pixel lands inside.
  std::vector<std::uint8_t> small(4, 0);
  draw_cursor(small.data(), 4, 1, 1, cursor, 1, 1);
  draw_cursor(small.data(), 4, 1, 1, cursor, -5, 7);  // wholly outside: nothing drawn
  EXPECT_EQ(small[2], 0xff);
  EXPECT_EQ(small[0], 0);
}

}  // namespace
}  // namespace ovindra::capture::x11
