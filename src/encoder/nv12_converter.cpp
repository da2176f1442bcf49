#include "encoder/nv12_converter.hpp"

#include <libyuv/scale_argb.h>

#include "encoder/bgra_to_nv12.hpp"

namespace ovindra::encoder {

Result<std::unique_ptr<Nv12Converter>> Nv12Converter::create(std::uint32_t input_width, std::uint32_t input_height,
                                                             std::uint32_t output_width, std::uint32_t output_height,
                                                             int threads) {
  if (input_width == 0 || input_height == 0 || output_width < 2 || output_height < 2 || output_width % 2 != 0 ||
      output_height % 2 != 0)
    return unexpected(app::AppError::internal("NV12 conversion from " + std::to_string(input_width) + "x" +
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
    scaled_.resize(std::size_t{output_width} * output_height * 4);
}

Result<const Nv12Picture*> Nv12Converter::convert(const capture::BgraImage& image) {
  if (image.width != input_width_ || image.height != input_height_)
    return unexpected(app::AppError::internal("picture of " + std::to_string(image.width) + "x" +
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
  if (first == end) return;

  const std::uint8_t* source = image.pixels;
  std::size_t source_stride = image.stride;
  if (!scaled_.empty()) {
    // Each slice scales just its own rows of the whole-picture mapping.
    const std::size_t stride = std::size_t{output_.width} * 4;
    libyuv::ARGBScaleClip(image.pixels, static_cast<int>(image.stride), static_cast<int>(image.width),
                          static_cast<int>(image.height), scaled_.data(), static_cast<int>(stride), width,
                          static_cast<int>(output_.height), 0, first * 2, width, (end - first) * 2,
                          libyuv::kFilterBox);
    source = scaled_.data();
    source_stride = stride;
  }
  for (int pair = first; pair < end; ++pair) {
    const std::size_t row = std::size_t(pair) * 2;
    bgra_to_nv12_rows(source + row * source_stride, source + (row + 1) * source_stride, width,
                      output_.luma.data() + row * output_.width, output_.luma.data() + (row + 1) * output_.width,
                      output_.chroma.data() + std::size_t(pair) * output_.width);
  }
}

}  // namespace ovindra::encoder
