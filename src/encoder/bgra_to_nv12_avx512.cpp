// The conversion 32 pixels at a time with AVX-512BW and VNNI: the AVX2 steps at twice the width,
// with each weighted sum in one multiply-accumulate. Built with those extensions and called only
// where the processor has them.

#include <immintrin.h>

#include <cstdint>

#include "encoder/bgra_to_nv12_parts.hpp"

namespace ovindra::encoder::bt709 {
namespace {

// Sixteen pixels in 32-bit lanes as {B, R} and {G, X} pairs of 16 bits, ready for madd.
struct Pairs {
  __m512i blue_red;
  __m512i green;
};

inline Pairs split(__m512i pixels) {
  return {_mm512_and_si512(pixels, _mm512_set1_epi32(0x00ff00ff)), _mm512_srli_epi16(pixels, 8)};
}

inline __m512i weigh(const Pairs& p, __m512i blue_red, __m512i green, __m512i bias, int shift) {
  const __m512i sum = _mm512_dpwssd_epi32(_mm512_dpwssd_epi32(bias, p.blue_red, blue_red), p.green, green);
  return _mm512_srai_epi32(sum, shift);
}

constexpr int pair(int high, int low) { return static_cast<int>((static_cast<unsigned>(high) << 16) | (low & 0xffff)); }

}  // namespace

void convert_rows_avx512(const std::uint8_t* row0, const std::uint8_t* row1, int width, std::uint8_t* y0,
                         std::uint8_t* y1, std::uint8_t* uv) {
  const __m512i y_br = _mm512_set1_epi32(pair(kYR, kYB)), y_g = _mm512_set1_epi32(kYG);
  const __m512i u_br = _mm512_set1_epi32(pair(kUR, kUB)), u_g = _mm512_set1_epi32(kUG & 0xffff);
  const __m512i v_br = _mm512_set1_epi32(pair(kVR, kVB)), v_g = _mm512_set1_epi32(kVG & 0xffff);
  const __m512i y_bias = _mm512_set1_epi32(kYBias), c_bias = _mm512_set1_epi32(kCBias);
  // The even and the odd pixels of two registers, for the sums of horizontal neighbours.
  const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);

  // Straight-line steps of 32 pixels keep every value in a register.
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const Pairs top_a = split(_mm512_loadu_si512(row0 + x * 4)), top_b = split(_mm512_loadu_si512(row0 + x * 4 + 64));
    const Pairs bottom_a = split(_mm512_loadu_si512(row1 + x * 4));
    const Pairs bottom_b = split(_mm512_loadu_si512(row1 + x * 4 + 64));
    // Luma is at most 255 already, so the narrowing moves keep it whole and in pixel order.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), _mm512_cvtepi32_epi8(weigh(top_a, y_br, y_g, y_bias, 15)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x + 16), _mm512_cvtepi32_epi8(weigh(top_b, y_br, y_g, y_bias, 15)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), _mm512_cvtepi32_epi8(weigh(bottom_a, y_br, y_g, y_bias, 15)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x + 16),
                     _mm512_cvtepi32_epi8(weigh(bottom_b, y_br, y_g, y_bias, 15)));

    // 2×2 sums: add the rows, then neighbouring pixels. The 16-bit halves add without carrying
    // into each other (the sums stay below 2^16).
    const __m512i br_a = _mm512_add_epi16(top_a.blue_red, bottom_a.blue_red);
    const __m512i br_b = _mm512_add_epi16(top_b.blue_red, bottom_b.blue_red);
    const __m512i g_a = _mm512_add_epi16(top_a.green, bottom_a.green);
    const __m512i g_b = _mm512_add_epi16(top_b.green, bottom_b.green);
    const Pairs blocks{
        _mm512_add_epi16(_mm512_permutex2var_epi32(br_a, evens, br_b), _mm512_permutex2var_epi32(br_a, odds, br_b)),
        _mm512_add_epi16(_mm512_permutex2var_epi32(g_a, evens, g_b), _mm512_permutex2var_epi32(g_a, odds, g_b))};
    const __m512i u = weigh(blocks, u_br, u_g, c_bias, 18);
    const __m512i v = weigh(blocks, v_br, v_g, c_bias, 18);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + x), _mm512_cvtepi32_epi16(_mm512_or_si512(u, _mm512_slli_epi32(v, 8))));
  }
  if (x < width) convert_rows_avx2(row0 + x * 4, row1 + x * 4, width - x, y0 + x, y1 + x, uv + x);
}

}  // namespace ovindra::encoder::bt709
