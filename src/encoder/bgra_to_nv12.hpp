#pragma once
// BGRX to NV12 in BT.709 limited range (16-235 luma, 16-240 chroma), one pair of rows at a time.
// Chroma is taken from the average of each 2×2 block. The vectorised and the plain version give
// the same bytes.

#include <cstdint>

namespace ovindra::encoder {

// `width` even; writes `width` luma bytes to each of y0 and y1 and `width` bytes of interleaved
// U, V to uv.
void bgra_to_nv12_rows(const std::uint8_t* row0, const std::uint8_t* row1, int width, std::uint8_t* y0,
                       std::uint8_t* y1, std::uint8_t* uv);
void bgra_to_nv12_rows_plain(const std::uint8_t* row0, const std::uint8_t* row1, int width, std::uint8_t* y0,
                             std::uint8_t* y1, std::uint8_t* uv);

}  // namespace ovindra::encoder
