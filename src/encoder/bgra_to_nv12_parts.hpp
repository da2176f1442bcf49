#pragma once
// What the plain and the vectorised conversions share: the fixed-point coefficients and each other.

#include <cstdint>

namespace ovindra::encoder::bt709 {

// Luma coefficients × 2^15 and chroma coefficients × 2^16 applied to sums of four pixels (that is
// × 2^18 per pixel), rounded so that the chroma rows sum to zero: grey stays at 128.
inline constexpr int kYR = 5983, kYG = 20127, kYB = 2032;
inline constexpr int kUR = -6596, kUG = -22188, kUB = 28784;
inline constexpr int kVR = 28784, kVG = -26145, kVB = -2639;
inline constexpr int kYBias = (16 << 15) + (1 << 14);
inline constexpr int kCBias = (128 << 18) + (1 << 17);

// Columns [from, width) of a pair of rows, one pixel pair at a time.
void convert_columns(const std::uint8_t* row0, const std::uint8_t* row1, int from, int width, std::uint8_t* y0,
                     std::uint8_t* y1, std::uint8_t* uv);
// All columns, 16 at a time, the rest through convert_columns; needs AVX2.
void convert_rows_avx2(const std::uint8_t* row0, const std::uint8_t* row1, int width, std::uint8_t* y0,
                       std::uint8_t* y1, std::uint8_t* uv);
// All columns, 32 at a time, the rest through convert_rows_avx2; needs AVX-512BW and VNNI.
void convert_rows_avx512(const std::uint8_t* row0, const std::uint8_t* row1, int width, std::uint8_t* y0,
                         std::uint8_t* y1, std::uint8_t* uv);

}  // namespace ovindra::encoder::bt709
