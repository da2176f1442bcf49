#include "encoder/nv12_converter.hpp"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstdint>

#include "encoder/bgra_to_nv12.hpp"

namespace ovindra::encoder {
namespace {

constexpr int kBandRows = 16;  // even: whole pairs of rows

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

Result<const Nv12Picture*> Nv12Converter::convert(const capture::BgraImage& image) {
  if (image.width != input_width_ || image.height != input_height_)
    return unexpected(base::AppError::internal("picture of " + std::to_string(image.width) + "x" +
                                              std::to_string(image.height) + " given to a converter for " +
                                              std::to_string(input_width_) + "x" + std::to_string(input_height_)));
  pool_.run([&](int slice) { convert_slice(image, slice); });
  return &output_;
}

void Nv12Converter::convert_slice(const capture::BgraImage& image, int slice) {
  const int width = static_cast<int>(output_.width);
  const int pairs = static_cast<int>(output_.height / 2);
  const int first = pairs * slice / pool_.slices();
  const int end = pairs * (slice + 1) / pool_.slices();
  const auto convert_rows = [&](const std::uint8_t* source, std::size_t stride, int from_row, int rows) {
    for (int row = 0; row < rows; row += 2) {
      const std::size_t out = std::size_t(from_row + row);
      bgra_to_nv12_rows(source + row * stride, source + (row + 1) * stride, width,
                        output_.luma.data() + out * output_.width, output_.luma.data() + (out + 1) * output_.width,
                        output_.chroma.data() + out / 2 * output_.width);
    }
  };
  if (bands_.empty()) {
    convert_rows(image.pixels + std::size_t(first) * 2 * image.stride, image.stride, first * 2, (end - first) * 2);
    return;
  }
  // Scaling a band of rows of the whole-picture mapping, then converting it while it is still in
  // the cache, spares a trip through memory for the whole scaled picture.
  std::uint8_t* band = bands_[static_cast<std::size_t>(slice)].data();
  const std::size_t stride = std::size_t{output_.width} * 4;
  for (int row = first * 2; row < end * 2; row += kBandRows) {
    const int rows = std::min(kBandRows, end * 2 - row);
    // libyuv writes the clipped rows where they sit in the whole destination; aim that at the band.
    auto* destination = reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(band) - row * stride);
    libyuv::ARGBScaleClip(image.pixels, static_cast<int>(image.stride), static_cast<int>(image.width),
                          static_cast<int>(image.height), destination, static_cast<int>(stride), width,
                          static_cast<int>(output_.height), 0, row, width, rows, libyuv::kFilterBox);
    convert_rows(band, stride, row, rows);
  }
}

}  // namespace ovindra::encoder
