#pragma once
// Reads frame_num from the slice headers of a baseline H.264 stream, to see whether a decoder
// would miss a reference: after an IDR picture, every picture's frame_num is its predecessor's + 1.

#include <cstdint>
#include <optional>
#include <vector>

namespace ovindra::test {

// The position of the first access unit whose picture does not follow the one before it; none
// when the stream starts with an IDR picture and every later one follows.
std::optional<std::size_t> first_broken_reference(const std::vector<std::vector<std::uint8_t>>& access_units);

}  // namespace ovindra::test
