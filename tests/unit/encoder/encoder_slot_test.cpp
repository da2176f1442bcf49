#include "encoder/encoder_slot.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "encoder/h264.hpp"

namespace ovindra::encoder {
namespace {

using Clock = std::chrono::steady_clock;

struct Picture {
  std::vector<std::uint8_t> pixels;
  capture::CapturedFrame frame;
};

Picture grey(std::uint32_t width, std::uint32_t height) {
  Picture p{std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0x80), {}};
  p.frame.image = {p.pixels.data(), std::size_t{width} * 4, width, height};
  return p;
}

class EncoderSlotTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("OVINDRA_FORCE_SOFTWARE_ENCODER"); }
  void TearDown() override { ::unsetenv("OVINDRA_FORCE_SOFTWARE_ENCODER"); }

  Result<void> encode(const Picture& picture, bool key = false) {
    return encode_captured(slot, picture.frame, Clock::now(), key, 30, VideoQuality::Balanced, device, start);
  }

  EncoderSlot slot;
  capture::CaptureDevice device{"Unknown GPU", "", ":0"};
  Clock::time_point start = Clock::now();
};

TEST_F(EncoderSlotTest, HardwareFirstUnlessSoftwareIsForcedByExactlyOne) {
  // libx264 standing in for a hardware encoder that opens: made through the hardware path, it gets
  // the hardware size limits.
  struct Case {
    const char* value;
    bool hardware;
  };
  for (const Case c : {Case{nullptr, true}, Case{"1", false}, Case{"true", true}, Case{"01", true},
                       Case{" 1", true}, Case{"", true}}) {
    if (c.value)
      ::setenv("OVINDRA_FORCE_SOFTWARE_ENCODER", c.value, 1);
    else
      ::unsetenv("OVINDRA_FORCE_SOFTWARE_ENCODER");
    slot = EncoderSlot{};
    slot.hardware_candidates = std::vector<HardwareCandidate>{{"libx264", ""}};
    ASSERT_TRUE(encode(grey(2560, 1440)));
    EXPECT_EQ(slot.encoder->config().width, c.hardware ? 2560u : 1920u) << (c.value ? c.value : "(unset)");
  }
}

TEST_F(EncoderSlotTest, SoftwareWhenNoHardwareEncoderOpens) {
  slot.hardware_candidates = std::vector<HardwareCandidate>{{"h264_vaapi", "/nonexistent/renderD999"}};
  ASSERT_TRUE(encode(grey(2560, 1440)));
  EXPECT_EQ(slot.encoder->description().name, "libx264 software encoder");
  EXPECT_EQ(slot.encoder->config(), derive_encoder_config(2560, 1440, 30, VideoQuality::Balanced, EncoderKind::Software));
}

TEST_F(EncoderSlotTest, KeyFramesUntilTheStreamStartsAndANewEncoderForANewSize) {
  slot.hardware_candidates = std::vector<HardwareCandidate>{};
  const Picture large = grey(640, 480), small = grey(320, 240);
  ASSERT_TRUE(encode(large));
  ASSERT_TRUE(encode(large));
  ASSERT_EQ(slot.pending.size(), 2u);
  EXPECT_TRUE(slot.pending[0].key_frame && slot.pending[1].key_frame);
  const H264Encoder* first = slot.encoder.get();
  slot.stream_started = true;
  slot.pending.clear();
  ASSERT_TRUE(encode(large));
  ASSERT_TRUE(encode(large, true));
  EXPECT_EQ(slot.encoder.get(), first);
  ASSERT_EQ(slot.pending.size(), 2u);
  EXPECT_FALSE(slot.pending[0].key_frame);
  EXPECT_TRUE(slot.pending[1].key_frame);

  ASSERT_TRUE(encode(small));
  EXPECT_FALSE(slot.stream_started);
  EXPECT_EQ(slot.encoder->config().width, 320u);
  ASSERT_EQ(slot.pending.size(), 1u);  // what the old encoder made is gone with it
  EXPECT_TRUE(slot.pending[0].key_frame);
  EXPECT_TRUE(h264::contains_nal_type(slot.pending[0].data, h264::kSequenceParameterSet));
}

}  // namespace
}  // namespace ovindra::encoder
