#include "encoder/nv12_converter.hpp"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstdint>

#include "encoder/bgra_to_nv12.hpp"

namespace ovindra::encoder {
namespace {

constexpr int kBandRows = 16;  // even: whole pairs of rows
// Fewer rows than this are converted on the calling thread: waking the helpers would cost more.
constexpr int kRowsPerSlice = 96;

}  // namespace

Result<std::unique_ptr<Nv12Converter>> Nv12Converter::create(std::uint32_t input_width, std::uint32_t input_height,
                                                             std::uint32_t output_width, std::uint32_t output_height,
                                                             int threads) {
  if (input_width == 0 || input_height == 0 || output_width < 2 || output_height < 2 || output_width % 2 != 0 ||
      output_height % 2 != 0)
    return unexpected(base::AppError::internal("NV12 conversion from " + std::to_string(input_width) + "x" +
                                              std::to_string(input_height) + " to " + std::to_string(output_width) +
                                              "x" + std::to_string(output_height) + " is not possible"));
  return std::unique_ptr<Nv12Converter>(
      new Nv12Converter(input_width, input_height, output_width, output_height, threads));
}

Nv12Converter::Nv12Converter(std::uint32_t input_width, std::uint32_t input_height, std::uint32_t output_width,
                             std::uint32_t output_height, int threads)
    : input_width_(input_width), input_height_(input_height), pool_(threads) {
  output_.width = output_width;
  output_.height = output_height;
  output_.luma.resize(std::size_t{output_width} * output_height);
  output_.chroma.resize(std::size_t{output_width} * output_height / 2);
  if (input_width != output_width || input_height != output_height)
    bands_.assign(static_cast<std::size_t>(pool_.slices()), std::vector<std::uint8_t>(std::size_t{output_width} * 4 * kBandRows));
}

Result<void> Nv12Converter::check_size(const capture::BgraImage& image) const {
  if (image.width != input_width_ || image.height != input_height_)
    return unexpected(base::AppError::internal("picture of " + std::to_string(image.width) + "x" +
                                              std::to_string(image.height) + " given to a converter for " +
                                              std::to_string(input_width_) + "x" + std::to_string(input_height_)));
  return {};
}

Result<const Nv12Picture*> Nv12Converter::convert(const capture::BgraImage& image) {
  OVINDRA_TRY(check_size(image));
  convert_rows(image, {{0, static_cast<int>(output_.height)}});
  converted_seq_ = 0;
  return &output_;
}

Result<const Nv12Picture*> Nv12Converter::convert(const capture::CapturedFrame& frame) {
  OVINDRA_TRY(check_size(frame.image));
  const bool shown = converted_seq_ != 0 && frame.seq == converted_seq_;
  const bool leads_from_shown = converted_seq_ != 0 && frame.changed_since == converted_seq_;
  if (leads_from_shown)
    convert_rows(frame.image, output_rows(frame.changed_rows));
  else if (!shown)
    convert_rows(frame.image, {{0, static_cast<int>(output_.height)}});
  converted_seq_ = frame.seq;
  return &output_;
}

std::vector<Nv12Converter::Rows> Nv12Converter::output_rows(const std::vector<capture::RowSpan>& changed) const {
  const auto out_height = static_cast<std::uint64_t>(output_.height);
  std::vector<Rows> rows;
  for (const capture::RowSpan& span : changed) {
    std::uint64_t first = std::min<std::uint64_t>(span.first, input_height_);
    std::uint64_t end = std::min<std::uint64_t>(span.end, input_height_);
    if (first >= end) continue;
    if (!bands_.empty()) {
      // The box filter reads the input rows under each output row; one row more on either side
      // keeps the rounding of the mapping on the safe side.
      first = first * out_height / input_height_;
      end = (end * out_height + input_height_ - 1) / input_height_;
      first = first == 0 ? 0 : first - 1;
      end = std::min(end + 1, out_height);
    }
    const int from = static_cast<int>(first & ~std::uint64_t{1});
    const int to = static_cast<int>(std::min((end + 1) & ~std::uint64_t{1}, out_height));
    if (!rows.empty() && from <= rows.back().end)
      rows.back().end = std::max(rows.back().end, to);
    else
      rows.push_back({from, to});
  }
  return rows;
}

void Nv12Converter::convert_rows(const capture::BgraImage& image, const std::vector<Rows>& rows) {
  int total = 0;
  for (const Rows& r : rows) total += r.end - r.first;
  if (total == 0) return;
  const int slices = total < kRowsPerSlice * 2 ? 1 : pool_.slices();
  const auto work = [&](int slice) {
    // This slice's share of the pairs of rows, counted along the list.
    const int pairs = total / 2;
    int from = pairs * slice / slices * 2, to = pairs * (slice + 1) / slices * 2;
    for (const Rows& r : rows) {
      const int length = r.end - r.first;
      const int begin = std::max(from, 0), end = std::min(to, length);
      if (begin < end) convert_range(image, slice, {r.first + begin, r.first + end});
      from -= length;
      to -= length;
    }
  };
  if (slices == 1)
    work(0);
  else
    pool_.run(work);
}

void Nv12Converter::convert_range(const capture::BgraImage& image, int slice, Rows rows) {
  const int width = static_cast<int>(output_.width);
  const auto convert_pairs = [&](const std::uint8_t* source, std::size_t stride, int from_row, int count) {
    for (int row = 0; row < count; row += 2) {
      const std::size_t out = std::size_t(from_row + row);
      bgra_to_nv12_rows(source + row * stride, source + (row + 1) * stride, width,
                        output_.luma.data() + out * output_.width, output_.luma.data() + (out + 1) * output_.width,
                        output_.chroma.data() + out / 2 * output_.width);
    }
  };
  if (bands_.empty()) {
    convert_pairs(image.pixels + std::size_t(rows.first) * image.stride, image.stride, rows.first, rows.end - rows.first);
    return;
  }
  // Scaling a band of rows of the whole-picture mapping, then converting it while it is still in
  // the cache, spares a trip through memory for the whole scaled picture.
  std::uint8_t* band = bands_[static_cast<std::size_t>(slice)].data();
  const std::size_t stride = std::size_t{output_.width} * 4;
  for (int row = rows.first; row < rows.end; row += kBandRows) {
    const int count = std::min(kBandRows, rows.end - row);
    // libyuv writes the clipped rows where they sit in the whole destination; aim that at the band.
    auto* destination = reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(band) - row * stride);
    libyuv::ARGBScaleClip(image.pixels, static_cast<int>(image.stride), static_cast<int>(image.width),
                          static_cast<int>(image.height), destination, static_cast<int>(stride), width,
                          static_cast<int>(output_.height), 0, row, width, count, libyuv::kFilterBox);
    convert_pairs(band, stride, row, count);
  }
}

}  // namespace ovindra::encoder
