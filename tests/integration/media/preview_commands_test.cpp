// The preview commands through the headless driver, capturing a real Xvfb: what the page's two
// channels receive, in order, and what the commands answer.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "integration/capture/x_painter.hpp"
#include "support/harness_fixture.hpp"
#include "support/x_server.hpp"

namespace ovindra::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

Json channels(const std::string& frames, const std::string& events, Json monitor_id = nullptr) {
  return {{"monitorId", std::move(monitor_id)}, {"frames", {{"__channel", frames}}}, {"events", {{"__channel", events}}}};
}

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(std::uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The lines of one channel from `from` on: JSON events, or frame messages as bytes.
std::vector<Json> events_of(const std::vector<Json>& lines, const std::string& channel, std::size_t from = 0) {
  std::vector<Json> events;
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].value("channel", "") == channel) events.push_back(Json::parse(lines[i]["text"].get<std::string>()));
  return events;
}
std::vector<std::vector<std::uint8_t>> frames_of(const std::vector<Json>& lines, const std::string& channel,
                                                 std::size_t from = 0) {
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].value("channel", "") == channel) frames.push_back(from_hex(lines[i]["binary"]));
  return frames;
}

const Json kStopped = {{"type", "ended"}, {"reason", {{"kind", "stopped"}}}};

class PreviewCommands : public HarnessTest {
 protected:
  std::string scratch(const std::string& name) const { return (root_ / name).string(); }
};

TEST_F(PreviewCommands, RunStreamsTheDescriptionFramesAndStatisticsUntilStopped) {
  auto server = test::XServer::xvfb(640, 480);
  std::atomic<bool> painting{true};
  std::thread painter_thread([&] {
    test::XPainter painter(server.display());
    for (std::uint32_t i = 0; painting.load(); ++i) {
      painter.fill(static_cast<int>(i * 5 % 600), 200, 40, 40, 0x050302 * (i % 50));
      std::this_thread::sleep_for(10ms);
    }
  });
  HarnessProcess harness(root_, {{"DISPLAY", server.display()}});
  const Json monitors = harness.call("list_monitors")["result"];
  ASSERT_EQ(monitors.size(), 1u) << monitors;
  EXPECT_EQ(monitors[0]["id"], "screen");

  EXPECT_EQ(harness.call("start_preview", channels("f", "e"))["result"], nullptr);
  std::this_thread::sleep_for(3200ms);
  EXPECT_EQ(harness.call("stop_preview")["result"], nullptr);
  painting.store(false);
  painter_thread.join();

  const auto& lines = harness.others();
  const auto events = events_of(lines, "e");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.back(), kStopped);
  int samples = 0;
  for (const auto& e : events) samples += e["type"] == "stats";
  EXPECT_GE(samples, 2);
  EXPECT_LE(samples, 4);
  // The description comes before the first frame, and nothing after "ended".
  std::vector<std::string> order;
  for (const auto& line : lines) {
    const std::string channel = line.value("channel", "");
    if (channel == "f" && (order.empty() || order.back() != "frame")) order.push_back("frame");
    if (channel == "e") order.push_back(Json::parse(line["text"].get<std::string>())["type"]);
  }
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order.back(), "ended");
  EXPECT_EQ(std::find(order.begin(), order.end(), "stream") - order.begin() + 1,
            std::find(order.begin(), order.end(), "frame") - order.begin());
  const Json& stream = *std::find_if(events.begin(), events.end(), [](const Json& e) { return e["type"] == "stream"; });
  EXPECT_EQ(stream["info"]["width"], 640);
  EXPECT_EQ(stream["info"]["monitor"], monitors[0]);

  const auto frames = frames_of(lines, "f");
  ASSERT_GE(frames.size(), 20u);
  EXPECT_EQ(frames[0][0], 1);  // a key frame first
  const std::string stream_file = scratch("preview.h264");
  {
    std::ofstream out(stream_file, std::ios::binary);
    for (const auto& frame : frames) out.write(reinterpret_cast<const char*>(frame.data() + 12), std::streamsize(frame.size() - 12));
  }
  std::string decoded;
  ASSERT_EQ(server.run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                        "stream=codec_name,width,height,nb_read_frames", "-of", "default=noprint_wrappers=1", stream_file},
                       &decoded),
            0)
      << decoded;
  EXPECT_EQ(decoded, "codec_name=h264\nwidth=640\nheight=480\nnb_read_frames=" + std::to_string(frames.size()) + "\n");
}

TEST_F(PreviewCommands, KeyFrameRequestMakesTheNextFrameAKeyFrame) {
  auto server = test::XServer::xvfb(320, 240);
  HarnessProcess harness(root_, {{"DISPLAY", server.display()}});
  EXPECT_EQ(harness.call("request_preview_keyframe")["result"], nullptr);  // nothing running
  EXPECT_EQ(harness.call("start_preview", channels("f", "e"))["result"], nullptr);
  // A still screen: the first frame, then the same again now and then, none of them key frames.
  std::this_thread::sleep_for(2300ms);
  EXPECT_EQ(harness.call("request_preview_keyframe")["result"], nullptr);
  const std::size_t requested = harness.others().size();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(harness.call("stop_preview")["result"], nullptr);

  const auto before = frames_of(harness.others(), "f");
  ASSERT_GE(before.size(), 3u);
  EXPECT_EQ(before[0][0], 1);
  EXPECT_EQ(before[1][0], 0);
  const auto after = frames_of(harness.others(), "f", requested);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0][0], 1);
  EXPECT_EQ(harness.call("stop_preview")["result"], nullptr);  // nothing running any more
}

TEST_F(PreviewCommands, NewStartEndsThePreviousRunFirstAndAnUnknownDisplayMeansThePrimary) {
  auto server = test::XServer::xvfb(320, 240);
  HarnessProcess harness(root_, {{"DISPLAY", server.display()}});
  EXPECT_EQ(harness.call("start_preview", channels("f1", "e1"))["result"], nullptr);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(harness.call("start_preview", channels("f2", "e2", "no-such-display"))["result"], nullptr);
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(harness.call("stop_preview")["result"], nullptr);

  const auto& lines = harness.others();
  std::size_t old_ended = lines.size(), new_first = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string channel = lines[i].value("channel", "");
    if (channel == "e1" && lines[i]["text"] == kStopped.dump()) old_ended = i;
    if ((channel == "e2" || channel == "f2") && new_first == lines.size()) new_first = i;
  }
  ASSERT_LT(old_ended, lines.size());
  EXPECT_LT(old_ended, new_first);
  const auto second = events_of(lines, "e2");
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second[0]["type"], "stream");
  EXPECT_EQ(second[0]["info"]["monitor"]["id"], "screen");
  EXPECT_EQ(second.back(), kStopped);
}

TEST_F(PreviewCommands, DisplayThatCannotBeCapturedIsNoCommandErrorButAnEndedError) {
  // No X server answers on this display.
  HarnessProcess harness(root_, {{"DISPLAY", ":" + std::to_string(5000 + ::getpid() % 1000)}});
  EXPECT_EQ(harness.call("start_preview", channels("f", "e"))["result"], nullptr);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(harness.call("stop_preview")["result"], nullptr);
  const auto events = events_of(harness.others(), "e");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "ended");
  EXPECT_EQ(events[0]["reason"]["kind"], "error");
  EXPECT_EQ(events[0]["reason"]["message"].get<std::string>().rfind("platform error: ", 0), 0u) << events[0];
  EXPECT_TRUE(frames_of(harness.others(), "f").empty());
}

}  // namespace
}  // namespace ovindra::testing
