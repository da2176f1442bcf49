// The repeats of a still picture in simulated time, and what they do for a real libx264 stream:
// refinement at the capture rate once the screen has settled, until the encoder is at its floor
// with nothing left to add or for a few seconds at most, then once a second; a change or a key
// frame starts it again.

#include "media/still_repeats.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "encoder/config.hpp"
#include "support/stream_quality.hpp"

namespace ovindra::media {
namespace {

using namespace std::chrono_literals;
using Clock = StillRepeats::Clock;
using encoder::EncodedFrame;

EncodedFrame output(std::optional<int> qp, std::size_t bytes, bool key = false) {
  return {std::vector<std::uint8_t>(bytes), 0, 0, key, qp};
}

// The times of the repeats from a change at 0 until `span`, each repeat giving what `encoder`
// makes of it (by its number, from 0).
std::vector<Clock::duration> repeat_times(StillRepeats& repeats, Clock::time_point changed,
                                          const std::function<EncodedFrame(int)>& encoder,
                                          std::optional<int> floor_qp, Clock::duration span) {
  std::vector<Clock::duration> times;
  while (repeats.next_repeat() <= changed + span) {
    const auto now = repeats.next_repeat();
    const EncodedFrame out = encoder(static_cast<int>(times.size()));
    repeats.repeated(now, std::span(&out, 1), floor_qp);
    times.push_back(now - changed);
  }
  return times;
}

TEST(StillRepeats, NothingIsRepeatedBeforeTheFirstPicture) {
  const StillRepeats repeats(60);
  EXPECT_FALSE(repeats.due(Clock::now() + 24h));
}

TEST(StillRepeats, RefinesAtTheCaptureRateUntilTheEncoderHasNothingLeftThenOnceASecond) {
  struct Case {
    const char* name;
    std::optional<int> floor_qp;
    std::function<EncodedFrame(int)> encoder;
    std::size_t refinements;           // repeats 20 ms apart from the settled screen on
    Clock::duration first_keep_alive;  // after the last of them
  };
  // The quantiser falls by 4 with each repeat from 36 to 16 (the sixth repeat) and stays there.
  const auto falling = [](std::size_t quiet_bytes) {
    return [quiet_bytes](int n) {
      const int qp = std::max(36 - 4 * n, 16);
      return output(qp, qp > 16 || n < 8 ? 20'000 : quiet_bytes);
    };
  };
  const Case cases[] = {
      // At the floor it still codes for three repeats, then skips everything.
      {"quiet at the floor", 16, falling(68), 9, 250ms + 8 * 20ms + 1s},
      // Small, but not small enough: refining goes on to the longest.
      {"still coding at the floor", 16, falling(StillRepeats::kNothingLeftBytes + 1), 151, 3250ms + 1s},
      // A floor below what the encoder reaches is never reached.
      {"floor not reached", 10, falling(68), 151, 3250ms + 1s},
      {"encoder without a floor", std::nullopt, falling(68), 151, 3250ms + 1s},
      {"outputs without a quantiser", 16, [](int) { return output(std::nullopt, 68); }, 151, 3250ms + 1s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StillRepeats repeats(50);
    const auto changed = Clock::now();
    repeats.changed(changed);
    EXPECT_FALSE(repeats.due(changed + StillRepeats::kSettle - 1ms));
    const auto times = repeat_times(repeats, changed, c.encoder, c.floor_qp, 8s);
    ASSERT_GE(times.size(), c.refinements + 2);
    for (std::size_t i = 0; i < c.refinements; ++i) EXPECT_EQ(times[i], 250ms + i * 20ms) << i;
    EXPECT_EQ(times[c.refinements], c.first_keep_alive);
    for (std::size_t i = c.refinements + 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 1s) << i;
  }
}

TEST(StillRepeats, AChangeOrAKeyFrameStartsOver) {
  const auto quiet = [](int) { return output(16, 68); };
  const auto refining = [](int) { return output(30, 20'000); };
  StillRepeats repeats(50);
  const auto start = Clock::now();
  repeats.changed(start);
  ASSERT_EQ(repeat_times(repeats, start, refining, 16, 400ms).size(), 8u);  // 250 to 390 ms

  // A change while refining waits for the screen to settle again.
  const auto changed = start + 400ms;
  repeats.changed(changed);
  EXPECT_EQ(repeats.next_repeat(), changed + StillRepeats::kSettle);
  EXPECT_EQ(repeat_times(repeats, changed, quiet, 16, 2s), (std::vector<Clock::duration>{250ms, 1250ms}));

  // A key frame (asked for, or from a new encoder) brings the picture back to its own quality.
  const auto key_at = changed + 1300ms;
  const EncodedFrame key = output(30, 50'000, true);
  repeats.repeated(key_at, std::span(&key, 1), 16);
  EXPECT_EQ(repeat_times(repeats, key_at, refining, 16, 300ms), (std::vector<Clock::duration>{250ms, 270ms, 290ms}));
}

// A desktop with a window of text-like lines: thin dark strokes on a light ground, some lines in
// colour, around them a plain background.
encoder::Nv12Picture text_window(std::uint32_t width, std::uint32_t height) {
  encoder::Nv12Picture page{width, height, std::vector<std::uint8_t>(std::size_t(width) * height, 90),
                            std::vector<std::uint8_t>(std::size_t(width) * height / 2, 128)};
  const std::uint32_t left = width / 8, top = height / 8, right = width - width / 8, bottom = height - height / 8;
  for (std::uint32_t y = top; y < bottom; ++y)
    std::fill_n(page.luma.begin() + std::ptrdiff_t(y * width + left), right - left, 225);
  std::mt19937 random(11);
  const auto ink = [&](std::uint32_t x, std::uint32_t y, bool coloured) {
    page.luma[y * width + x] = 40;
    if (!coloured) return;
    const std::size_t at = (y / 2) * width + (x & ~1u);
    page.chroma[at] = 170;
    page.chroma[at + 1] = 90;
  };
  for (std::uint32_t line = top + 8; line + 10 < bottom; line += 16) {
    const bool coloured = random() % 5 == 0;
    const std::uint32_t end = right - 8 - random() % ((right - left) / 2);
    for (std::uint32_t x = left + 8; x + 6 < end; x += 6) {
      if (random() % 6 == 0) continue;  // a space
      for (int stroke = 0; stroke < 2; ++stroke) {
        const bool across = random() % 2 == 0;
        const std::uint32_t from_x = x + random() % 5, from_y = line + random() % 8;
        for (std::uint32_t i = 0; i < 4; ++i)
          ink(across ? std::min(from_x + i, x + 4) : from_x, across ? from_y : std::min(from_y + i, line + 7), coloured);
      }
    }
  }
  return page;
}

TEST(StillRepeats, RepeatsMakeAStillPageSharpWithinThreeSecondsAtTheTargetBitrate) {
  // The encoder the pipeline makes for such a screen, at the target it derives for it.
  const auto config = encoder::derive_encoder_config(640, 360, 60, encoder::VideoQuality::Balanced,
                                                     encoder::EncoderKind::Software);
  const auto start = Clock::now();
  auto made = encoder::create_software_encoder(config, start);
  ASSERT_TRUE(made) << made.error().text();
  auto& h264 = **made;
  const encoder::Nv12Picture page = text_window(config.width, config.height);
  test::StreamQuality quality;

  StillRepeats repeats(config.fps);
  auto first = h264.encode(page, start, true);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  const double key_psnr = quality.add(first->front().data, page).value_or(0);
  repeats.changed(start);
  double psnr = key_psnr, bytes = 0;
  int encoded = 0;
  Clock::time_point now;
  while (repeats.next_repeat() <= start + 3s) {
    now = repeats.next_repeat();
    auto out = h264.encode(page, now, false);
    ASSERT_TRUE(out) << out.error().text();
    for (const auto& frame : *out) {
      psnr = quality.add(frame.data, page).value_or(0);
      bytes += double(frame.data.size());
    }
    repeats.repeated(now, *out, h264.quality_floor_qp());
    ++encoded;
  }
  // The key frame alone is far from it; what the repeats add stays within the target.
  EXPECT_LT(key_psnr, 45);
  EXPECT_GE(psnr, 50) << "from " << key_psnr << " dB after " << encoded << " repeats";
  EXPECT_LE(bytes * 8, config.bitrate_bps * 3.0);
  EXPECT_EQ(repeats.next_repeat() - now, StillRepeats::kKeepAlive) << "still refining after " << encoded << " repeats";
}

}  // namespace
}  // namespace ovindra::media
