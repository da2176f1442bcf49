#pragma once
// The captured BGRX picture scaled to the encoder's size (whole picture onto whole picture, box
// filter) and turned into NV12 in BT.709 limited range, on the CPU, in slices over a few threads.
// A frame that says which rows changed since the picture converted last gets only those rows
// converted again. Made again whenever the captured size changes.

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

  // The whole picture. It stays valid until the next call.
  Result<const Nv12Picture*> convert(const capture::BgraImage& image);
  // Only the rows that changed since the frame converted last, when the frame leads from it;
  // nothing for that same frame again; else the whole picture.
  Result<const Nv12Picture*> convert(const capture::CapturedFrame& frame);

  static constexpr int kDefaultThreads = 4;

 private:
  // Output rows [first, end), both even.
  struct Rows {
    int first;
    int end;
  };

  Nv12Converter(std::uint32_t input_width, std::uint32_t input_height, std::uint32_t output_width,
                std::uint32_t output_height, int threads);
  Result<void> check_size(const capture::BgraImage& image) const;
  std::vector<Rows> output_rows(const std::vector<capture::RowSpan>& changed) const;
  void convert_rows(const capture::BgraImage& image, const std::vector<Rows>& rows);
  void convert_range(const capture::BgraImage& image, int slice, Rows rows);

  std::uint32_t input_width_;
  std::uint32_t input_height_;
  Nv12Picture output_;
  std::uint64_t converted_seq_ = 0;  // the frame the output shows; 0: none or a picture without one
  // When the sizes differ: for each slice a band of scaled BGRX rows, small enough to stay in the
  // cache between scaling and conversion.
  std::vector<std::vector<std::uint8_t>> bands_;
  SlicePool pool_;
};

}  // namespace ovindra::encoder
