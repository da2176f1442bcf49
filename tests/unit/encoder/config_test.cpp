#include "encoder/config.hpp"

#include <gtest/gtest.h>

namespace ovindra::encoder {
namespace {

TEST(EncoderConfig, DerivedSizesBitratesAndGops) {
  using enum VideoQuality;
  using enum EncoderKind;
  struct Case {
    std::uint32_t width, height, fps;
    VideoQuality quality;
    EncoderKind kind;
    EncoderConfig expected;
  };
  const Case cases[] = {
      {1920, 1080, 30, Balanced, Hardware, {1920, 1080, 30, 4'354'560, 150}},
      {1920, 1080, 30, Quality, Hardware, {1920, 1080, 30, 6'842'880, 150}},
      {3840, 2160, 30, Auto, Hardware, {3840, 2160, 30, 17'418'240, 150}},
      {3840, 2160, 30, Auto, Software, {1920, 1080, 30, 4'354'560, 150}},
      {5120, 1440, 30, Balanced, Hardware, {4096, 1152, 30, 9'909'043, 150}},
      {5120, 2880, 60, Quality, Hardware, {4096, 2304, 60, 40'000'000, 300}},
      {3440, 1440, 30, Balanced, Software, {1920, 802, 30, 3'233'664, 150}},
      {1365, 767, 30, Balanced, Hardware, {1364, 766, 30, 2'194'130, 150}},
      {1, 1, 30, Balanced, Hardware, {2, 2, 30, 500'000, 150}},
      {1280, 720, 5, Speed, Hardware, {1280, 720, 5, 500'000, 30}},
      {1920, 1080, 0, Balanced, Hardware, {1920, 1080, 0, 500'000, 30}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(derive_encoder_config(c.width, c.height, c.fps, c.quality, c.kind), c.expected)
        << c.width << "x" << c.height << "@" << c.fps;
}

TEST(EncoderConfig, DebugForm) {
  EXPECT_EQ((EncoderConfig{1920, 1080, 30, 4354560, 150}).debug(),
            "EncoderConfig { width: 1920, height: 1080, fps: 30, bitrate_bps: 4354560, gop: 150 }");
}

}  // namespace
}  // namespace ovindra::encoder
