#include "h264_frame_numbers.hpp"

#include <span>

#include "encoder/h264.hpp"

namespace ovindra::test {
namespace {

// Exp-Golomb and fixed-width fields of an RBSP (emulation prevention bytes removed).
class Bits {
 public:
  explicit Bits(std::span<const std::uint8_t> unit) {
    int zeros = 0;
    for (std::size_t i = 1; i < unit.size(); ++i) {  // after the NAL header
      if (zeros >= 2 && unit[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = unit[i] == 0 ? zeros + 1 : 0;
      bytes_.push_back(unit[i]);
    }
  }
  std::uint32_t bits(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | bit();
    return value;
  }
  std::uint32_t ue() {
    int zeros = 0;
    while (bit() == 0 && zeros < 32) ++zeros;
    return (std::uint32_t{1} << zeros) - 1 + bits(zeros);
  }

 private:
  std::uint32_t bit() {
    if (position_ / 8 >= bytes_.size()) return 1;
    const std::uint32_t value = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1;
    ++position_;
    return value;
  }
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace

std::optional<std::size_t> first_broken_reference(const std::vector<std::vector<std::uint8_t>>& access_units) {
  int log2_max_frame_num = -1;
  std::optional<std::uint32_t> previous;
  for (std::size_t index = 0; index < access_units.size(); ++index) {
    for (const auto& unit : encoder::h264::split_nal_units(access_units[index])) {
      const int type = unit[0] & 0x1F;
      if (type == encoder::h264::kSequenceParameterSet) {
        Bits sps(unit);
        sps.bits(24);  // profile, constraint flags, level (baseline: nothing more before these)
        sps.ue();      // seq_parameter_set_id
        log2_max_frame_num = static_cast<int>(sps.ue()) + 4;
      }
      if (type != 1 && type != encoder::h264::kIdrSlice) continue;
      if (log2_max_frame_num < 0) return index;
      Bits slice(unit);
      if (slice.ue() != 0) continue;  // first_mb_in_slice: only the picture's first slice counts
      slice.ue();                     // slice_type
      slice.ue();                     // pic_parameter_set_id
      const std::uint32_t frame_num = slice.bits(log2_max_frame_num);
      const std::uint32_t wrap = std::uint32_t{1} << log2_max_frame_num;
      if (type == encoder::h264::kIdrSlice) {
        if (frame_num != 0) return index;
      } else if (!previous || frame_num != (*previous + 1) % wrap) {
        return index;
      }
      previous = frame_num;
      break;
    }
  }
  return std::nullopt;
}

}  // namespace ovindra::test
