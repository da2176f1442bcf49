#include "encoder/h264.hpp"

#include <gtest/gtest.h>

namespace ovindra::encoder::h264 {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> units(const Bytes& data) {
  std::vector<Bytes> out;
  for (auto unit : split_nal_units(data)) out.emplace_back(unit.begin(), unit.end());
  return out;
}

TEST(NalUnits, SplitAtStartCodes) {
  EXPECT_EQ(units({0, 0, 0, 1, 0x67, 1, 2, 3, 0, 0, 0, 1, 0x68, 4, 5, 0, 0, 1, 0x65, 9, 9, 0, 0}),
            (std::vector<Bytes>{{0x67, 1, 2, 3}, {0x68, 4, 5}, {0x65, 9, 9, 0, 0}}));
  EXPECT_EQ(units({0, 0, 1, 0, 0, 0, 0, 1, 0x65, 1}), (std::vector<Bytes>{{0x65, 1}}));
  EXPECT_EQ(units({0x65, 1, 2}), std::vector<Bytes>{});
  EXPECT_EQ(units({9, 0, 0, 1}), std::vector<Bytes>{});
}

TEST(NalUnits, ContainsType) {
  const Bytes idr{0, 0, 0, 1, 0x67, 1, 0, 0, 1, 0x65, 2};
  EXPECT_TRUE(contains_nal_type(idr, kSequenceParameterSet));
  EXPECT_TRUE(contains_nal_type(idr, kIdrSlice));
  EXPECT_FALSE(contains_nal_type(idr, kPictureParameterSet));
  EXPECT_FALSE(contains_nal_type(Bytes{0x65, 1}, kIdrSlice));
}

}  // namespace
}  // namespace ovindra::encoder::h264
