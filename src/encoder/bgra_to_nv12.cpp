#include "encoder/bgra_to_nv12.hpp"

#include "encoder/bgra_to_nv12_parts.hpp"

namespace ovindra::encoder {

namespace bt709 {
namespace {

inline std::uint8_t luma(const std::uint8_t* p) {
  return static_cast<std::uint8_t>((kYB * p[0] + kYG * p[1] + kYR * p[2] + kYBias) >> 15);
}

}  // namespace

void convert_columns(const std::uint8_t* row0, const std::uint8_t* row1, int from, int width, std::uint8_t* y0,
                     std::uint8_t* y1, std::uint8_t* uv) {
  for (int x = from; x < width; x += 2) {
    const std::uint8_t* a = row0 + x * 4;
    const std::uint8_t* b = row1 + x * 4;
    y0[x] = luma(a);
    y0[x + 1] = luma(a + 4);
    y1[x] = luma(b);
    y1[x + 1] = luma(b + 4);
    const int blue = a[0] + a[4] + b[0] + b[4];
    const int green = a[1] + a[5] + b[1] + b[5];
    const int red = a[2] + a[6] + b[2] + b[6];
    uv[x] = static_cast<std::uint8_t>((kUB * blue + kUG * green + kUR * red + kCBias) >> 18);
    uv[x + 1] = static_cast<std::uint8_t>((kVB * blue + kVG * green + kVR * red + kCBias) >> 18);
  }
}

}  // namespace bt709

namespace {

void convert_plain(const std::uint8_t* row0, const std::uint8_t* row1, int width, std::uint8_t* y0, std::uint8_t* y1,
                   std::uint8_t* uv) {
  bt709::convert_columns(row0, row1, 0, width, y0, y1, uv);
}

std::vector<Nv12RowsKernel> runnable_kernels() {
  __builtin_cpu_init();  // also chosen during static initialisation
  std::vector<Nv12RowsKernel> kernels{{"plain", convert_plain}};
  if (__builtin_cpu_supports("avx2")) kernels.push_back({"AVX2", bt709::convert_rows_avx2});
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vnni"))
    kernels.push_back({"AVX-512", bt709::convert_rows_avx512});
  return kernels;
}

const Nv12RowsFunction kFastest = runnable_kernels().back().convert;

}  // namespace

std::vector<Nv12RowsKernel> nv12_rows_kernels() { return runnable_kernels(); }

void bgra_to_nv12_rows(const std::uint8_t* row0, const std::uint8_t* row1, int width, std::uint8_t* y0,
                       std::uint8_t* y1, std::uint8_t* uv) {
  kFastest(row0, row1, width, y0, y1, uv);
}

}  // namespace ovindra::encoder
