#pragma once

#include <cstdint>
#include <vector>

namespace ovindra::encoder {

// An NV12 picture: a luma plane and an interleaved U, V plane at half height, both `width` bytes
// a row.
struct Nv12Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> luma;
  std::vector<std::uint8_t> chroma;
  bool operator==(const Nv12Picture&) const = default;
};

}  // namespace ovindra::encoder
