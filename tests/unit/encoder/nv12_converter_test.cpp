#include "encoder/nv12_converter.hpp"

#include <gtest/gtest.h>
#include <libyuv/scale_argb.h>

#include <cmath>
#include <random>

#include "encoder/bgra_to_nv12.hpp"

namespace ovindra::encoder {
namespace {

std::vector<std::uint8_t> random_pixels(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> pixels(count * 4);
  for (auto& byte : pixels) byte = static_cast<std::uint8_t>(random());
  return pixels;
}

TEST(BgraToNv12, EveryVersionGivesThePlainBytes) {
  const auto kernels = nv12_rows_kernels();
  ASSERT_STREQ(kernels.front().name, "plain");
  // Widths below, at and between the vector steps, so every remainder path runs too.
  for (int width : {2, 30, 32, 64, 98, 126, 192, 1920, 2046}) {
    const auto pixels = random_pixels(std::size_t(width) * 2, static_cast<unsigned>(width));
    std::vector<std::uint8_t> plain(std::size_t(width) * 3);
    kernels.front().convert(pixels.data(), pixels.data() + width * 4, width, plain.data(), plain.data() + width,
                            plain.data() + 2 * width);
    for (const auto& kernel : kernels) {
      std::vector<std::uint8_t> out(std::size_t(width) * 3);
      kernel.convert(pixels.data(), pixels.data() + width * 4, width, out.data(), out.data() + width,
                     out.data() + 2 * width);
      EXPECT_EQ(out, plain) << kernel.name << " at width " << width;
    }
  }
}

TEST(BgraToNv12, Bt709LimitedRangeWithinOneStepOfTheFormula) {
  const auto pixels = random_pixels(64 * 2, 7);
  std::vector<std::uint8_t> out(64 * 3);
  bgra_to_nv12_rows(pixels.data(), pixels.data() + 64 * 4, 64, out.data(), out.data() + 64, out.data() + 128);
  for (int row = 0; row < 2; ++row) {
    for (int x = 0; x < 64; ++x) {
      const std::uint8_t* p = &pixels[(row * 64 + x) * 4];
      const double y = 16 + 219.0 / 255 * (0.2126 * p[2] + 0.7152 * p[1] + 0.0722 * p[0]);
      EXPECT_NEAR(out[row * 64 + x], y, 1.0);
    }
  }
  for (int x = 0; x < 64; x += 2) {
    double r = 0, g = 0, b = 0;
    for (int row = 0; row < 2; ++row)
      for (int dx = 0; dx < 2; ++dx) {
        const std::uint8_t* p = &pixels[(row * 64 + x + dx) * 4];
        b += p[0] / 4.0, g += p[1] / 4.0, r += p[2] / 4.0;
      }
    EXPECT_NEAR(out[128 + x], 128 + 224.0 / 255 * (-0.1146 * r - 0.3854 * g + 0.5 * b), 1.0);
    EXPECT_NEAR(out[128 + x + 1], 128 + 224.0 / 255 * (0.5 * r - 0.4542 * g - 0.0458 * b), 1.0);
  }
  // The range ends: black, white and mid grey.
  const std::uint8_t corners[] = {0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255, 0};
  std::uint8_t y0[2], y1[2], uv[2];
  bgra_to_nv12_rows(corners, corners + 8, 2, y0, y1, uv);
  EXPECT_EQ(y0[0], 16);
  EXPECT_EQ(y1[0], 235);
  EXPECT_EQ(uv[0], 128);
  EXPECT_EQ(uv[1], 128);
}

TEST(Nv12Converter, ScalesTheWholePictureOntoTheOutput) {
  // 8×4 input whose left half is black and right half white, to 4×2.
  std::vector<std::uint8_t> pixels(8 * 4 * 4, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 4; x < 8; ++x)
      for (int c = 0; c < 3; ++c) pixels[(y * 8 + x) * 4 + c] = 255;
  auto converter = Nv12Converter::create(8, 4, 4, 2);
  ASSERT_TRUE(converter);
  auto picture = (*converter)->convert({pixels.data(), 8 * 4, 8, 4});
  ASSERT_TRUE(picture);
  EXPECT_EQ((*picture)->luma, (std::vector<std::uint8_t>{16, 16, 235, 235, 16, 16, 235, 235}));

  auto same_size = Nv12Converter::create(8, 4, 8, 4, 3);
  ASSERT_TRUE(same_size);
  auto full = (*same_size)->convert({pixels.data(), 8 * 4, 8, 4});
  ASSERT_TRUE(full);
  EXPECT_EQ((*full)->luma[3], 16);
  EXPECT_EQ((*full)->luma[4], 235);
  EXPECT_FALSE((*same_size)->convert({pixels.data(), 8 * 4, 6, 4}));
  EXPECT_FALSE(Nv12Converter::create(8, 4, 3, 2));
}

TEST(Nv12Converter, ScalesInSlicedBandsExactlyAsTheWholePictureAtOnce) {
  // Several bands a slice and a short last band, against one scale of the whole picture.
  const int in_width = 640, in_height = 360, out_width = 480, out_height = 270;
  const auto pixels = random_pixels(std::size_t(in_width) * in_height, 11);
  std::vector<std::uint8_t> scaled(std::size_t(out_width) * out_height * 4);
  libyuv::ARGBScale(pixels.data(), in_width * 4, in_width, in_height, scaled.data(), out_width * 4, out_width,
                    out_height, libyuv::kFilterBox);
  std::vector<std::uint8_t> luma(std::size_t(out_width) * out_height), chroma(luma.size() / 2);
  for (int row = 0; row < out_height; row += 2)
    bgra_to_nv12_rows(&scaled[std::size_t(row) * out_width * 4], &scaled[std::size_t(row + 1) * out_width * 4],
                      out_width, &luma[std::size_t(row) * out_width], &luma[std::size_t(row + 1) * out_width],
                      &chroma[std::size_t(row / 2) * out_width]);
  for (int threads : {1, 4}) {
    auto converter = Nv12Converter::create(in_width, in_height, out_width, out_height, threads);
    ASSERT_TRUE(converter);
    auto picture = (*converter)->convert({pixels.data(), std::size_t(in_width) * 4, in_width, in_height});
    ASSERT_TRUE(picture);
    EXPECT_EQ((*picture)->luma, luma) << threads;
    EXPECT_EQ((*picture)->chroma, chroma) << threads;
  }
}

// A frame of these pixels, `seq`, changed in `rows` since `since`.
capture::CapturedFrame frame_of(const std::vector<std::uint8_t>& pixels, int width, int height, std::uint64_t seq,
                                std::uint64_t since, std::vector<capture::RowSpan> rows) {
  capture::CapturedFrame frame;
  frame.image = {pixels.data(), std::size_t(width) * 4, std::uint32_t(width), std::uint32_t(height)};
  frame.seq = seq;
  frame.changed_since = since;
  frame.changed_rows = std::move(rows);
  return frame;
}

Nv12Picture whole_conversion(const std::vector<std::uint8_t>& pixels, int in_width, int in_height, int out_width,
                             int out_height) {
  auto converter = Nv12Converter::create(in_width, in_height, out_width, out_height, 1);
  return **(*converter)->convert({pixels.data(), std::size_t(in_width) * 4, std::uint32_t(in_width), std::uint32_t(in_height)});
}

TEST(Nv12Converter, ConvertsOnlyTheChangedRowsOfAFrameThatLeadsFromTheLastOne) {
  const int width = 640, height = 360;
  auto converter = std::move(*Nv12Converter::create(width, height, width, height));
  const auto first = random_pixels(std::size_t(width) * height, 1);
  (void)converter->convert(frame_of(first, width, height, 1, 0, {}));
  // The second picture differs everywhere; only rows 100-131 are said to have changed, so the
  // others must still show the first picture.
  const auto second = random_pixels(std::size_t(width) * height, 2);
  const Nv12Picture picture = **converter->convert(frame_of(second, width, height, 2, 1, {{100, 132}}));
  const Nv12Picture old = whole_conversion(first, width, height, width, height);
  const Nv12Picture fresh = whole_conversion(second, width, height, width, height);
  for (int row = 0; row < height; ++row) {
    const auto at = std::size_t(row) * width;
    const Nv12Picture& expected = row >= 100 && row < 132 ? fresh : old;
    EXPECT_TRUE(std::equal(picture.luma.begin() + at, picture.luma.begin() + at + width, expected.luma.begin() + at))
        << "row " << row;
    if (row % 2 == 0) {
      EXPECT_TRUE(std::equal(picture.chroma.begin() + at / 2, picture.chroma.begin() + at / 2 + width,
                             expected.chroma.begin() + at / 2))
          << "chroma row " << row / 2;
    }
  }
  // The same frame again converts nothing; a frame that does not lead from it, everything.
  EXPECT_EQ(**converter->convert(frame_of(first, width, height, 2, 1, {{0, 360}})), picture);
  EXPECT_EQ(**converter->convert(frame_of(second, width, height, 4, 3, {{0, 2}})), fresh);
}

TEST(Nv12Converter, ChangedRowsGiveTheWholeConversionOfTheNewPicture) {
  // Odd span ends, and scaling, whose output rows read the input rows around them.
  struct Case {
    int out_width, out_height;
    capture::RowSpan rows;
  };
  const int width = 640, height = 360;
  for (const Case c : {Case{640, 360, {101, 131}}, Case{480, 270, {101, 131}}, Case{480, 270, {0, 1}},
                       Case{480, 270, {355, 360}}, Case{320, 180, {7, 9}}}) {
    const std::string name = std::to_string(c.out_width) + " rows " + std::to_string(c.rows.first);
    auto converter = std::move(*Nv12Converter::create(width, height, c.out_width, c.out_height));
    const auto first = random_pixels(std::size_t(width) * height, 1);
    (void)converter->convert(frame_of(first, width, height, 1, 0, {}));
    auto second = first;
    const auto changes = random_pixels(std::size_t(width) * (c.rows.end - c.rows.first), 3);
    std::copy(changes.begin(), changes.end(), second.begin() + std::ptrdiff_t(c.rows.first) * width * 4);
    EXPECT_EQ(**converter->convert(frame_of(second, width, height, 2, 1, {c.rows})),
              whole_conversion(second, width, height, c.out_width, c.out_height))
        << name;
  }
}

}  // namespace
}  // namespace ovindra::encoder
