#pragma once
// Annex-B access units: NAL units between start codes.

#include <cstdint>
#include <span>
#include <vector>

namespace ovindra::encoder::h264 {

constexpr int kIdrSlice = 5;
constexpr int kSequenceParameterSet = 7;
constexpr int kPictureParameterSet = 8;

// The NAL units without their start codes. Zero bytes before a start code belong to no unit (the
// last unit keeps its trailing zeros); units of zeros only are left out.
std::vector<std::span<const std::uint8_t>> split_nal_units(std::span<const std::uint8_t> access_unit);

// Whether a non-empty unit of this type (first byte & 0x1F) is in the access unit.
bool contains_nal_type(std::span<const std::uint8_t> access_unit, int type);

}  // namespace ovindra::encoder::h264
