// The stack's H.264 played by headless Chromium and by Qt WebEngine in network namespaces of the
// test's own.

#include <gtest/gtest.h>
#include <unistd.h>

#include "integration/rtc_media/chromium_call.hpp"

namespace ovindra::rtc::interop {
namespace {

std::vector<encoder::EncodedFrame> stream(std::uint32_t width, std::uint32_t height, int frames, std::uint32_t bitrate) {
  auto encoded = encode_stream(width, height, frames, bitrate);
  EXPECT_TRUE(encoded) << encoded.error();
  return encoded ? std::move(*encoded) : std::vector<encoder::EncodedFrame>{};
}

Expected<Outcome, std::string> call(const Scenario& scenario) { return stream_to_chromium(scenario); }

class RtcMediaChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  }
};

struct Playback {
  const char* name;
  std::uint32_t width, height, bitrate;
  const char* webengine_page;  // empty: headless Chromium
};

#ifdef ZELVORA_WEBENGINE_PAGE
constexpr const char* kWebEnginePage = ZELVORA_WEBENGINE_PAGE;
#else
constexpr const char* kWebEnginePage = nullptr;
#endif

void PrintTo(const Playback& playback, std::ostream* out) { *out << playback.name; }

class RtcMediaPlays : public RtcMediaChromium, public ::testing::WithParamInterface<Playback> {};

// Thirty seconds, every frame decoded but a few, no freeze.
TEST_P(RtcMediaPlays, ThirtySecondsWithoutFreezes) {
  const auto& playback = GetParam();
  if (playback.webengine_page == nullptr) GTEST_SKIP() << "built without Qt WebEngine";
  const auto outcome = call({.frames = stream(playback.width, playback.height, 900, playback.bitrate), .webengine_page = playback.webengine_page});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_GE(outcome->decoded(), static_cast<int>(outcome->frames_sent * 98 / 100));
  // A count the engine does not report must not pass as none.
  ASSERT_TRUE(outcome->stats.contains("freezeCount")) << outcome->stats.dump();
  EXPECT_EQ(outcome->stats["freezeCount"], 0);
}

INSTANTIATE_TEST_SUITE_P(, RtcMediaPlays,
                         ::testing::Values(Playback{"Chromium720p", 1280, 720, 4'000'000, ""}, Playback{"Chromium1080p", 1920, 1080, 8'000'000, ""},
                                           Playback{"QtWebEngine720p", 1280, 720, 4'000'000, kWebEnginePage},
                                           Playback{"QtWebEngine1080p", 1920, 1080, 8'000'000, kWebEnginePage}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtcMediaChromium, RecoversTwoPercentLossWithRetransmissions) {
  const auto outcome = call({.frames = stream(1280, 720, 450, 4'000'000), .loss = 0.02});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_GE(outcome->decoded(), static_cast<int>(outcome->frames_sent * 95 / 100));
  EXPECT_GT(outcome->stats.value("nackCount", 0), 0);
}

TEST_F(RtcMediaChromium, FollowsACapDownAndRisesAfterItLifts) {
  const auto result = call({.frames = stream(1280, 720, 900, 6'000'000), .caps = {{0, 20e6}, {8, 3e6}, {16, 20e6}}});
  ASSERT_TRUE(result) << result.error();
  const auto& outcome = *result;
  std::string trace;
  for (const auto& [at, bps] : outcome.estimates) trace += std::to_string(at).substr(0, 5) + "s " + std::to_string(bps / 1e6).substr(0, 5) + "M; ";
  std::printf("estimate: %.2f Mbit/s at 8 s, lowest %.2f by 13 s, %.2f at 16 s, %.2f at 18 s, %.2f at 20 s, %.2f at 24 s, %.2f at 30 s\n",
              outcome.estimate_at(8) / 1e6, outcome.lowest_between(8, 13) / 1e6, outcome.estimate_at(16) / 1e6, outcome.estimate_at(18) / 1e6,
              outcome.estimate_at(20) / 1e6, outcome.estimate_at(24) / 1e6, outcome.estimate_at(30) / 1e6);
  EXPECT_LT(outcome.lowest_between(8, 13), 3e6) << trace;
  // Probes find the freed capacity within a few seconds: above the old cap and the stream's own
  // 6 Mbit/s, where a climb of a few percent a second would still be near the floor. The probe
  // that gets there comes about 6 s after the lift, so the look is 8 s after it.
  EXPECT_GT(outcome.estimate_at(24), 6e6) << trace;
  EXPECT_GT(outcome.estimate_at(30), outcome.estimate_at(16)) << trace;
}

TEST_F(RtcMediaChromium, APictureLossFromThePageBecomesAKeyFrameRequest) {
  // Without its key frame the stream starts undecodable: the page asks for one.
  auto frames = stream(1280, 720, 150, 4'000'000);
  ASSERT_FALSE(frames.empty());
  frames.erase(frames.begin());
  const auto outcome = call({.frames = std::move(frames)});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_GT(outcome->stats.value("pliCount", 0) + outcome->stats.value("firCount", 0), 0);
  EXPECT_GT(outcome->keyframe_requests, 0);
}

}  // namespace
}  // namespace ovindra::rtc::interop
