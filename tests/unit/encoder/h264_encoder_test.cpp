#include "encoder/h264_encoder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "encoder/h264.hpp"

namespace ovindra::encoder {
namespace {

using namespace std::chrono_literals;
using Clock = H264Encoder::Clock;

// Fresh noise in every picture: nothing to predict, so the rate control has to work for its bits.
Nv12Picture noise(std::uint32_t width, std::uint32_t height, std::mt19937& random) {
  Nv12Picture picture{width, height, std::vector<std::uint8_t>(width * height), std::vector<std::uint8_t>(width * height / 2)};
  for (auto& b : picture.luma) b = static_cast<std::uint8_t>(16 + random() % 220);
  for (auto& b : picture.chroma) b = static_cast<std::uint8_t>(16 + random() % 225);
  return picture;
}

std::unique_ptr<H264Encoder> software(std::uint32_t width, std::uint32_t height, std::uint32_t bitrate,
                                      Clock::time_point start) {
  auto encoder = create_software_encoder({width, height, 30, bitrate, 150}, start);
  EXPECT_TRUE(encoder) << encoder.error().text();
  return std::move(*encoder);
}

TEST(H264Encoder, KeyFramesCarryParameterSetsAndComeWhenForced) {
  // Capture times in the past, so that every output has a latency.
  const auto start = Clock::now() - 10s;
  auto encoder = software(320, 240, 1'000'000, start);
  ASSERT_EQ(encoder->description().name, "libx264 software encoder");
  EXPECT_FALSE(encoder->description().hardware);
  std::mt19937 random(1);
  std::vector<EncodedFrame> frames;
  for (int i = 0; i < 40; ++i) {
    auto out = encoder->encode(noise(320, 240, random), start + i * 33'333us, i == 0 || i == 25);
    ASSERT_TRUE(out) << out.error().text();
    for (auto& f : *out) frames.push_back(std::move(f));
  }
  ASSERT_EQ(frames.size(), 40u);  // one in, one out: no reordering, no delay
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const bool key = i == 0 || i == 25;
    EXPECT_EQ(frames[i].key_frame, key) << i;
    EXPECT_EQ(h264::contains_nal_type(frames[i].data, h264::kSequenceParameterSet), key) << i;
    EXPECT_EQ(h264::contains_nal_type(frames[i].data, h264::kIdrSlice), key) << i;
    EXPECT_EQ(frames[i].pts_us, std::int64_t(i) * 33'333);
  }
  EXPECT_GT(frames[39].latency_us, 8'000'000);
}

TEST(H264Encoder, X264GetsSlicedThreadsWithoutLookAhead) {
  // Frame threads or a look-ahead would hold each picture back by frames; x264 writes what it
  // was given into the stream.
  auto encoder = std::move(*create_software_encoder({1920, 1080, 60, 8'000'000, 300}, Clock::now()));
  std::mt19937 random(4);
  auto out = encoder->encode(noise(1920, 1080, random), Clock::now(), true);
  ASSERT_TRUE(out && out->size() == 1);
  const std::string stream((*out)[0].data.begin(), (*out)[0].data.end());
  const std::string threads = std::to_string(encoder->threads());
  EXPECT_GT(encoder->threads(), 1);
  for (const std::string option : {"threads=" + threads, std::string("sliced_threads=1"), "slices=" + threads,
                                   std::string("bframes=0"), std::string("rc_lookahead=0")})
    EXPECT_NE(stream.find(" " + option + " "), std::string::npos) << option;
}

TEST(H264Encoder, HalvedBitrateReachesTheRunningEncoder) {
  const auto start = Clock::now();
  auto encoder = software(640, 360, 2'000'000, start);
  std::mt19937 random(2);
  int frame = 0;
  auto bytes_over = [&](int count, int skip) {
    std::size_t total = 0;
    for (int i = 0; i < count; ++i, ++frame) {
      auto out = encoder->encode(noise(640, 360, random), start + frame * 33'333us, false);
      EXPECT_TRUE(out);
      if (i >= skip)
        for (const auto& f : *out) total += f.data.size();
    }
    return total;
  };
  const std::size_t before = bytes_over(90, 30);
  encoder->set_bitrate(1'000'000);
  EXPECT_EQ(encoder->config().bitrate_bps, 1'000'000u);
  const std::size_t after = bytes_over(90, 30);
  // Two seconds at each rate: about 500 kB before and 250 kB after.
  EXPECT_NEAR(double(before) * 8 / 2, 2'000'000, 400'000);
  EXPECT_LT(double(after) / double(before), 0.65);
}

TEST(H264Encoder, AStillPictureStopsCostingBitsAtTheQualityFloor) {
  // A still picture at a generous target: without a floor x264 spends the target on refining it.
  std::mt19937 random(3);
  const Nv12Picture still = noise(640, 360, random);
  const auto start = Clock::now();
  const auto bytes_after_a_second = [&](SoftwareTuning tuning) {
    auto encoder = std::move(*create_software_encoder({640, 360, 30, 4'000'000, 150}, start, tuning));
    std::size_t total = 0;
    for (int i = 0; i < 60; ++i) {
      auto out = encoder->encode(still, start + i * 33'333us, i == 0);
      EXPECT_TRUE(out);
      if (i >= 30)
        for (const auto& f : *out) total += f.data.size();
    }
    return total;
  };
  const std::size_t with_floor = bytes_after_a_second({});
  const std::size_t without = bytes_after_a_second({0, 0});
  EXPECT_LT(with_floor * 10, without) << with_floor << " against " << without;
  EXPECT_LT(with_floor, 30u * 200);  // next to nothing a picture
}

TEST(H264Encoder, NoHardwareCandidateOpensHere) {
  // A render node that does not exist and an encoder name that FFmpeg does not know.
  EXPECT_EQ(create_hardware_encoder({{"h264_vaapi", "/nonexistent/renderD999"}, {"h264_none", ""}},
                                    {320, 240, 30, 1'000'000, 150}, Clock::now()),
            nullptr);
}

}  // namespace
}  // namespace ovindra::encoder
