// The bytes and JSON texts the preview page reads, for fixed samples.

#include <gtest/gtest.h>

#include "media/pipeline_config.hpp"
#include "media/preview_event.hpp"

namespace ovindra::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PreviewFrame, FlagsReservedBytesLittleEndianTimeThenTheAccessUnit) {
  const encoder::EncodedFrame key{{0, 0, 0, 1, 0x65, 0x88}, 0x0102030405060708, 1234, true};
  EXPECT_EQ(PreviewFrame::encode(key),
            (Bytes{1, 0, 0, 0, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 1, 0x65, 0x88}));

  const encoder::EncodedFrame negative{{0x41}, -2, 0, false};
  const Bytes message = PreviewFrame::encode(negative);
  EXPECT_EQ(message, (Bytes{0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x41}));
  std::int64_t read_back = 0;
  for (int i = 7; i >= 0; --i) read_back = (read_back << 8) | message[4 + i];
  EXPECT_EQ(read_back, -2);

  EXPECT_EQ(PreviewFrame::encode({{}, 5, 0, false}).size(), 12u);
}

capture::DisplayInfo sample_display() {
  capture::DisplayInfo display;
  display.id = "DP-1";
  display.name = "Display 1";
  display.x = -1280;
  display.y = 0;
  display.width = 1920;
  display.height = 1080;
  display.is_primary = true;
  display.scale = 1.0f;
  return display;
}

TEST(PreviewEvent, StreamStatsAndEndedTexts) {
  const PreviewStreamInfo info{"avc1.42E01F", 1920, 1080, 30, 4354560, {"libx264 software encoder", false},
                               sample_display(), "Unknown GPU"};
  EXPECT_EQ(PreviewEvent{info}.serialize(),
            R"({"type":"stream","info":{"codec":"avc1.42E01F","width":1920,"height":1080,"fps":30,)"
            R"("bitrateBps":4354560,"encoder":{"name":"libx264 software encoder","hardware":false},)"
            R"("monitor":{"id":"DP-1","name":"Display 1","x":-1280,"y":0,"width":1920,"height":1080,)"
            R"("isPrimary":true,"scale":1.0},"gpu":"Unknown GPU"}})");

  const PreviewStats stats{29.5f, 24.0f, 4211, 12.25f, 0.1f, 1, 3.3f, 142, 1920, 1080, 4354};
  EXPECT_EQ(PreviewEvent{stats}.serialize(),
            R"({"type":"stats","stats":{"captureFps":29.5,"encodeFps":24.0,"bitrateKbps":4211,"latencyAvgMs":12.25,)"
            R"("latencyMaxMs":0.1,"keyframes":1,"cpuPercent":3.3,"memoryMb":142,"width":1920,"height":1080,)"
            R"("bitrateTargetKbps":4354}})");

  const std::pair<EndReason, const char*> ended[] = {
      {EndReason::stopped(), R"({"type":"ended","reason":{"kind":"stopped"}})"},
      {EndReason::monitor_disconnected(), R"({"type":"ended","reason":{"kind":"monitorDisconnected"}})"},
      {EndReason::sink_closed(), R"({"type":"ended","reason":{"kind":"sinkClosed"}})"},
      {EndReason::error("platform error: No display found to capture"),
       R"({"type":"ended","reason":{"kind":"error","message":"platform error: No display found to capture"}})"},
  };
  for (const auto& [reason, text] : ended) EXPECT_EQ(PreviewEvent{reason}.serialize(), text);

  EXPECT_EQ(EndReason::error("a \"b\"").debug(), R"(Error("a \"b\""))");
  EXPECT_EQ(EndReason::monitor_disconnected().debug(), "MonitorDisconnected");
}

TEST(PreviewEvent, TextThatIsNotUtf8CannotBeWritten) {
  PreviewStreamInfo info;
  info.monitor.id = "\xff\xfe";
  EXPECT_EQ(PreviewEvent{info}.serialize(), std::nullopt);
}

TEST(CodecString, FromTheFirstSequenceParameterSet) {
  const std::pair<Bytes, std::optional<std::string>> cases[] = {
      {{0, 0, 0, 1, 0x67, 0x42, 0xE0, 0x1F, 0xDA, 0, 0, 1, 0x68, 0xCE}, "avc1.42E01F"},
      {{0, 0, 1, 0x67, 0x4D, 0x0A, 0x00}, "avc1.4D0A00"},                       // exactly 4 bytes, leading zeros
      {{0, 0, 1, 0x67, 0x42, 0xE0}, std::nullopt},                              // 3 bytes
      {{0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x65, 0x88, 0x84}, std::nullopt},  // no parameter set
      {{0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0, 0, 1, 0x67, 0x42, 0, 0x1E}, "avc1.640028"},
  };
  for (const auto& [unit, codec] : cases) EXPECT_EQ(codec_string(unit), codec);
}

TEST(PipelineConfig, DebugForm) {
  EXPECT_EQ((PipelineConfig{"DP-1", 30, encoder::VideoQuality::Auto}).debug(),
            R"(PipelineConfig { monitor_id: Some("DP-1"), fps: 30, quality: Auto })");
  EXPECT_EQ((PipelineConfig{std::nullopt, 60, encoder::VideoQuality::Quality}).debug(),
            "PipelineConfig { monitor_id: None, fps: 60, quality: Quality }");
  storage::settings::Settings settings;
  settings.max_fps = 24;
  settings.video_quality = storage::settings::VideoQuality::Speed;
  const PipelineConfig config = pipeline_config("x\ny", settings);
  EXPECT_EQ(config.debug(), R"(PipelineConfig { monitor_id: Some("x\ny"), fps: 24, quality: Speed })");
}

}  // namespace
}  // namespace ovindra::media
