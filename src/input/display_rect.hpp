#pragma once
// Where a monitor lies on the desktop, in pixels.

#include <cstdint>

namespace ovindra::input {

struct DisplayRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const DisplayRect&) const = default;
};

}  // namespace ovindra::input
