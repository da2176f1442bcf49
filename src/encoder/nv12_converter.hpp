#pragma once
// The captured BGRX picture scaled to the encoder's size (whole picture onto whole picture, box
// filter) and turned into NV12 in BT.709 limited range, on the CPU, in slices over a few threads.
// Made again whenever the captured size changes.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "capture/frame.hpp"
#include "encoder/nv12.hpp"
#include "encoder/slice_pool.hpp"

namespace ovindra::encoder {

class Nv12Converter {
 public:
  // Output width and height are even (EncoderConfig guarantees it).
  static Result<std::unique_ptr<Nv12Converter>> create(std::uint32_t input_width, std::uint32_t input_height,
                                                       std::uint32_t output_width, std::uint32_t output_height,
                                                       int threads = kDefaultThreads);

  // The picture stays valid until the next call.
  Result<const Nv12Picture*> convert(const capture::BgraImage& image);

  static constexpr int kDefaultThreads = 4;

 private:
  Nv12Converter(std::uint32_t input_width, std::uint32_t input_height, std::uint32_t output_width,
                std::uint32_t output_height, int threads);
  void convert_slice(const capture::BgraImage& image, int slice);

  std::uint32_t input_width_;
  std::uint32_t input_height_;
  Nv12Picture output_;
  // When the sizes differ: for each slice a band of scaled BGRX rows, small enough to stay in the
  // cache between scaling and conversion.
  std::vector<std::vector<std::uint8_t>> bands_;
  SlicePool pool_;
};

}  // namespace ovindra::encoder
