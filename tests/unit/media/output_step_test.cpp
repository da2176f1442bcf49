// The output step: the stream is announced once per encoder, with the first access unit that
// carries a usable sequence parameter set; what comes before it is neither counted nor delivered.

#include <gtest/gtest.h>

#include <string>

#include "media/output_step.hpp"

namespace ovindra::media {
namespace {

using Clock = std::chrono::steady_clock;

// What a consumer received, in order: "stream WxH codec", "frame <pts>", or refuses after `accept`.
class RecordingOutput final : public PipelineOutput {
 public:
  std::vector<std::string> seen;
  std::size_t accept = SIZE_MAX;

  bool stream(const PreviewStreamInfo& info) override {
    return take("stream " + std::to_string(info.width) + "x" + std::to_string(info.height) + " " + info.codec + " " +
                info.monitor.id + " " + info.gpu + " " + info.encoder.name);
  }
  bool frame(const encoder::EncodedFrame& frame) override { return take("frame " + std::to_string(frame.pts_us)); }
  void stats(const PreviewStats&) override {}
  void ended(const EndReason&) override {}

 private:
  bool take(std::string what) {
    if (seen.size() >= accept) return false;
    seen.push_back(std::move(what));
    return true;
  }
};

encoder::EncodedFrame with_sps(std::int64_t pts) {
  return {{0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88}, pts, 1500, true};
}
encoder::EncodedFrame delta(std::int64_t pts) { return {{0, 0, 0, 1, 0x41, 0x9A, 0x20}, pts, 500, false}; }

struct Fixture {
  encoder::EncoderSlot slot;
  capture::DisplayInfo display{.id = "DP-1"};
  capture::CaptureDevice device{.adapter = "Unknown GPU"};
  StatsWindow window{Clock::now(), 0};
  RecordingOutput output;

  explicit Fixture(std::uint32_t width = 64, std::uint32_t height = 48) { new_encoder(width, height); }
  void new_encoder(std::uint32_t width, std::uint32_t height) {
    const auto config = encoder::derive_encoder_config(width, height, 30, encoder::VideoQuality::Balanced,
                                                       encoder::EncoderKind::Software);
    slot.encoder = std::move(*encoder::create_software_encoder(config, Clock::now()));
    slot.stream_started = false;
  }
  bool forward(std::vector<encoder::EncodedFrame> frames) {
    return forward_output(slot, std::move(frames), output, display, device, window);
  }
};

TEST(OutputStep, AnnouncesTheStreamWithTheFirstUsableParameterSetAndCountsFromThere) {
  Fixture run;
  run.slot.pending = {delta(1)};
  EXPECT_TRUE(run.forward({delta(2), with_sps(3), delta(4)}));
  EXPECT_TRUE(run.slot.pending.empty());
  EXPECT_EQ(run.output.seen, (std::vector<std::string>{"stream 64x48 avc1.42C01E DP-1 Unknown GPU libx264 software encoder",
                                                       "frame 3", "frame 4"}));
  EXPECT_EQ(run.window.frames, 2u);
  EXPECT_EQ(run.window.key_frames, 1u);
  EXPECT_EQ(run.window.latency_sum_us, 2000);
  EXPECT_EQ(run.window.bytes, with_sps(0).data.size() + delta(0).data.size());

  // A new encoder (a new captured size) announces its stream again before its first frame.
  run.new_encoder(96, 64);
  EXPECT_TRUE(run.forward({delta(5), with_sps(6)}));
  EXPECT_EQ(run.output.seen.size(), 5u);
  EXPECT_EQ(run.output.seen[3], "stream 96x64 avc1.42C01E DP-1 Unknown GPU libx264 software encoder");
  EXPECT_EQ(run.output.seen[4], "frame 6");
}

TEST(OutputStep, GoneConsumerStopsTheStepAndDiscardsTheRest) {
  Fixture refused_stream;
  refused_stream.output.accept = 0;
  EXPECT_FALSE(refused_stream.forward({with_sps(1), delta(2)}));
  EXPECT_FALSE(refused_stream.slot.stream_started);

  Fixture refused_frame;
  refused_frame.output.accept = 2;
  EXPECT_FALSE(refused_frame.forward({with_sps(1), delta(2), delta(3)}));
  EXPECT_EQ(refused_frame.output.seen, (std::vector<std::string>{
                                           "stream 64x48 avc1.42C01E DP-1 Unknown GPU libx264 software encoder",
                                           "frame 1"}));
  EXPECT_TRUE(refused_frame.slot.pending.empty());
}

}  // namespace
}  // namespace ovindra::media
