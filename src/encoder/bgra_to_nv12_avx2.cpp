// The conversion 16 pixels at a time with AVX2; built with -mavx2 and called only where the
// processor has it.

#include <immintrin.h>

#include <cstdint>

#include "encoder/bgra_to_nv12_parts.hpp"

namespace ovindra::encoder::bt709 {
namespace {

// Eight pixels in 32-bit lanes as {B, R} and {G, X} pairs of 16 bits, ready for madd.
struct Pairs {
  __m256i blue_red;
  __m256i green;
};

inline Pairs split(__m256i pixels) {
  return {_mm256_and_si256(pixels, _mm256_set1_epi32(0x00ff00ff)), _mm256_srli_epi16(pixels, 8)};
}

inline __m256i weigh(const Pairs& p, __m256i blue_red, __m256i green, __m256i bias, int shift) {
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(p.blue_red, blue_red), _mm256_madd_epi16(p.green, green));
  return _mm256_srai_epi32(_mm256_add_epi32(sum, bias), shift);
}

constexpr int pair(int high, int low) { return static_cast<int>((static_cast<unsigned>(high) << 16) | (low & 0xffff)); }

}  // namespace

void convert_rows_avx2(const std::uint8_t* row0, const std::uint8_t* row1, int width, std::uint8_t* y0,
                       std::uint8_t* y1, std::uint8_t* uv) {
  const __m256i y_br = _mm256_set1_epi32(pair(kYR, kYB)), y_g = _mm256_set1_epi32(kYG);
  const __m256i u_br = _mm256_set1_epi32(pair(kUR, kUB)), u_g = _mm256_set1_epi32(kUG & 0xffff);
  const __m256i v_br = _mm256_set1_epi32(pair(kVR, kVB)), v_g = _mm256_set1_epi32(kVG & 0xffff);
  const __m256i y_bias = _mm256_set1_epi32(kYBias), c_bias = _mm256_set1_epi32(kCBias);
  // hadd and packus work per 128-bit lane; this puts the 32-bit groups back in order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  // Sixteen luma values of 32 bits, in pixel order, as sixteen bytes.
  const auto store_luma = [](std::uint8_t* out, __m256i low, __m256i high) {
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
  };

  // Straight-line steps of 16 pixels keep the values in registers.
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const Pairs top_a = split(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + x * 4)));
    const Pairs top_b = split(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + x * 4 + 32)));
    const Pairs bottom_a = split(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + x * 4)));
    const Pairs bottom_b = split(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + x * 4 + 32)));
    store_luma(y0 + x, weigh(top_a, y_br, y_g, y_bias, 15), weigh(top_b, y_br, y_g, y_bias, 15));
    store_luma(y1 + x, weigh(bottom_a, y_br, y_g, y_bias, 15), weigh(bottom_b, y_br, y_g, y_bias, 15));

    // 2×2 sums: add the rows, then neighbouring pixels. Adding whole 32-bit lanes adds both 16-bit
    // halves at once (the sums stay below 2^16, so nothing carries).
    const Pairs blocks{_mm256_hadd_epi32(_mm256_add_epi16(top_a.blue_red, bottom_a.blue_red),
                                         _mm256_add_epi16(top_b.blue_red, bottom_b.blue_red)),
                       _mm256_hadd_epi32(_mm256_add_epi16(top_a.green, bottom_a.green),
                                         _mm256_add_epi16(top_b.green, bottom_b.green))};
    const __m256i u = weigh(blocks, u_br, u_g, c_bias, 18);
    const __m256i v = weigh(blocks, v_br, v_g, c_bias, 18);
    const __m256i bytes = _mm256_packus_epi16(_mm256_or_si256(u, _mm256_slli_epi32(v, 16)), _mm256_setzero_si256());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + x),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(bytes, order)));
  }
  convert_columns(row0, row1, x, width, y0, y1, uv);
}

}  // namespace ovindra::encoder::bt709
