// The conversion 32 pixels at a time with AVX2; built with -mavx2 and called only where the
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
  const __m256i low_bytes = _mm256_set1_epi32(0x00ff00ff);
  return {_mm256_and_si256(pixels, low_bytes), _mm256_and_si256(_mm256_srli_epi32(pixels, 8), low_bytes)};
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
  // packs/packus work per 128-bit lane; this puts the 32-bit groups back in order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);

  int x = 0;
  for (; x + 32 <= width; x += 32) {
    Pairs top[4], bottom[4];
    for (int i = 0; i < 4; ++i) {
      top[i] = split(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + (x + 8 * i) * 4)));
      bottom[i] = split(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + (x + 8 * i) * 4)));
    }
    auto store_luma = [&](const Pairs* rows, std::uint8_t* out) {
      __m256i l[4];
      for (int i = 0; i < 4; ++i) l[i] = weigh(rows[i], y_br, y_g, y_bias, 15);
      const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(l[0], l[1]), _mm256_packs_epi32(l[2], l[3]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permutevar8x32_epi32(bytes, order));
    };
    store_luma(top, y0);
    store_luma(bottom, y1);

    // 2×2 sums: add the rows, then neighbouring pixels. Adding whole 32-bit lanes adds both 16-bit
    // halves at once (the sums stay below 2^16, so nothing carries).
    __m256i chroma[2];
    for (int half = 0; half < 2; ++half) {
      const int a = 2 * half, b = a + 1;
      Pairs rows_a{_mm256_add_epi16(top[a].blue_red, bottom[a].blue_red), _mm256_add_epi16(top[a].green, bottom[a].green)};
      Pairs rows_b{_mm256_add_epi16(top[b].blue_red, bottom[b].blue_red), _mm256_add_epi16(top[b].green, bottom[b].green)};
      const Pairs blocks{_mm256_hadd_epi32(rows_a.blue_red, rows_b.blue_red), _mm256_hadd_epi32(rows_a.green, rows_b.green)};
      const __m256i u = weigh(blocks, u_br, u_g, c_bias, 18);
      const __m256i v = weigh(blocks, v_br, v_g, c_bias, 18);
      chroma[half] = _mm256_or_si256(u, _mm256_slli_epi32(v, 16));
    }
    const __m256i bytes = _mm256_packus_epi16(chroma[0], chroma[1]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + x), _mm256_permutevar8x32_epi32(bytes, order));
  }
  convert_columns(row0, row1, x, width, y0, y1, uv);
}

}  // namespace ovindra::encoder::bt709
