#include "encoder/h264.hpp"

#include <algorithm>

namespace ovindra::encoder::h264 {

std::vector<std::span<const std::uint8_t>> split_nal_units(std::span<const std::uint8_t> data) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 3 <= data.size();) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 3;
    } else {
      ++i;
    }
  }
  std::vector<std::span<const std::uint8_t>> units;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t begin = starts[k];
    std::size_t end = data.size();
    if (k + 1 < starts.size()) {
      end = starts[k + 1] - 3;
      while (end > begin && data[end - 1] == 0) --end;
    }
    auto unit = data.subspan(begin, end - begin);
    if (!unit.empty() && std::any_of(unit.begin(), unit.end(), [](std::uint8_t b) { return b != 0; }))
      units.push_back(unit);
  }
  return units;
}

bool contains_nal_type(std::span<const std::uint8_t> access_unit, int type) {
  for (const auto& unit : split_nal_units(access_unit))
    if ((unit[0] & 0x1F) == type) return true;
  return false;
}

}  // namespace ovindra::encoder::h264
