#pragma once
// BGRX to NV12 in BT.709 limited range (16-235 luma, 16-240 chroma), one pair of rows at a time.
// Chroma is taken from the average of each 2×2 block. Every vectorised version gives the same
// bytes as the plain one.

#include <cstdint>
#include <vector>

namespace ovindra::encoder {

// `width` even; writes `width` luma bytes to each of y0 and y1 and `width` bytes of interleaved
// U, V to uv.
using Nv12RowsFunction = void (*)(const std::uint8_t* row0, const std::uint8_t* row1, int width, std::uint8_t* y0,
                                  std::uint8_t* y1, std::uint8_t* uv);

// The fastest version this processor runs.
void bgra_to_nv12_rows(const std::uint8_t* row0, const std::uint8_t* row1, int width, std::uint8_t* y0,
                       std::uint8_t* y1, std::uint8_t* uv);

struct Nv12RowsKernel {
  const char* name;  // "plain", "AVX2", "AVX-512"
  Nv12RowsFunction convert;
};
// Every version this processor runs, slowest first: the plain one, then the vectorised ones.
std::vector<Nv12RowsKernel> nv12_rows_kernels();

}  // namespace ovindra::encoder
