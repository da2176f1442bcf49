// Whole pipeline runs on real X servers: the host's frame channel with a slow session, a still
// screen, a monitor switched off, a body that fails by an exception, and a thread that cannot start.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "h264_frame_numbers.hpp"
#include "integration/capture/x_painter.hpp"
#include "media/media_pipeline.hpp"
#include "recording_channel.hpp"
#include "support/x_server.hpp"
#include "utils/logging/init.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::media {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// The pipeline captures the display that DISPLAY names; each test runs in a process of its own.
void capture_from(const test::XServer& server) { ::setenv("DISPLAY", server.display().c_str(), 1); }

// Something that changes on every frame.
class MovingPicture {
 public:
  explicit MovingPicture(const std::string& display)
      : thread_([this, display] {
          test::XPainter painter(display);
          painter.move_pointer(0, 0);
          for (std::uint32_t i = 0; running_.load(); ++i) {
            painter.fill(static_cast<int>(i * 7 % 560), 100, 80, 80, 0x030507 * (i % 40));
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  ~MovingPicture() {
    running_.store(false);
    thread_.join();
  }

 private:
  std::atomic<bool> running_{true};
  std::thread thread_;
};

Json event(const test::RecordingChannel::Message& message) { return Json::parse(message.text); }

TEST(MediaPipeline, SlowSessionLosesFramesButOnlyEverReceivesDecodableOnes) {
  auto server = test::XServer::xvfb(640, 480);
  capture_from(server);
  MovingPicture moving(server.display());
  auto [sender, receiver] = make_frame_channel(kFrameChannelCapacity);
  auto signal = std::make_shared<std::atomic<bool>>(false);
  auto pipeline = MediaPipeline::start_host({std::nullopt, 30, encoder::VideoQuality::Balanced},
                                            FrameSink(std::move(sender), signal));
  ASSERT_TRUE(pipeline) << pipeline.error().text();

  // A session that falls behind, and turns the signal into key-frame requests as the host does.
  std::vector<PipelineMessage> received;
  int raised = 0;
  for (const auto until = Clock::now() + 3s; Clock::now() < until;) {
    if (signal->exchange(false)) {
      ++raised;
      pipeline->control().keyframe_requested.store(true);
    }
    if (auto message = receiver->receive(1s)) received.push_back(std::move(*message));
    std::this_thread::sleep_for(60ms);
  }
  // The channel fills while nobody receives; a stop must not wait for room.
  for (const auto until = Clock::now() + 2s; receiver->size() < receiver->capacity() && Clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  const auto stop_started = Clock::now();
  pipeline->stop();
  EXPECT_LT(Clock::now() - stop_started, 1s);
  pipeline->stop();  // a second stop returns at once

  ASSERT_FALSE(received.empty());
  const auto& stream = std::get<PreviewStreamInfo>(received.front());
  EXPECT_EQ(stream.width, 640u);
  EXPECT_EQ(stream.monitor.id, "screen");
  std::vector<std::vector<std::uint8_t>> frames;
  int key_frames = 0, samples = 0;
  for (const auto& message : received) {
    if (const auto* frame = std::get_if<encoder::EncodedFrame>(&message)) {
      frames.push_back(frame->data);
      key_frames += frame->key_frame;
    }
    samples += std::holds_alternative<PreviewStats>(message);
  }
  EXPECT_GE(raised, 1);
  EXPECT_GE(key_frames, 2);  // the stream resumed at a requested key frame
  EXPECT_GE(frames.size(), 10u);
  EXPECT_EQ(test::first_broken_reference(frames), std::nullopt);
  EXPECT_LE(samples, 4);
}

TEST(MediaPipeline, StillScreenIsRefinedThenEncodedAgainAboutOnceASecondUntilStopped) {
  auto server = test::XServer::xvfb(320, 240);
  capture_from(server);
  test::XPainter painter(server.display());
  painter.move_pointer(319, 239);
  // Fine detail, which the first picture cannot carry whole.
  std::mt19937 random(5);
  for (int y = 0; y < 240; y += 4)
    for (int x = 0; x < 320; x += 4) painter.fill(x, y, 4, 4, 0x010101 * (random() % 256));
  auto frames = std::make_shared<test::RecordingChannel>();
  auto events = std::make_shared<test::RecordingChannel>();
  {
    auto pipeline = MediaPipeline::start_preview({std::nullopt, 30, encoder::VideoQuality::Auto}, frames, events);
    ASSERT_TRUE(pipeline) << pipeline.error().text();
    std::this_thread::sleep_for(4500ms);
  }  // dropping the handle stops and joins

  const auto sent = frames->messages();
  ASSERT_GE(sent.size(), 4u);
  const auto at = [&](std::size_t i) { return sent[i].at - sent.front().at; };
  // Refined at the capture rate once the screen has settled, then once a second.
  EXPECT_GE(at(1), 200ms);
  EXPECT_LT(at(2) - at(1), 200ms);
  const auto last_gap = at(sent.size() - 1) - at(sent.size() - 2);
  EXPECT_GT(last_gap, 900ms);
  EXPECT_LT(last_gap, 1300ms);
  EXPECT_LE(sent.size(), 4u + 30 * 4);
  const auto texts = events->messages();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(event(texts.front())["type"], "stream");
  EXPECT_EQ(event(texts.back()), (Json{{"type", "ended"}, {"reason", {{"kind", "stopped"}}}}));
  int samples = 0;
  for (const auto& message : texts) samples += event(message)["type"] == "stats";
  EXPECT_GE(samples, 3);
  EXPECT_LE(samples, 5);
  for (const auto& frame : sent) EXPECT_LE(frame.at, texts.back().at);
}

TEST(MediaPipeline, MonitorSwitchedOffEndsTheRunAsDisconnected) {
  auto server = test::XServer::xorg_dummy();
  capture_from(server);
  server.xrandr({"--output", "DUMMY0", "--mode", "1280x720", "--primary"});
  server.xrandr({"--addmode", "DUMMY1", "1024x768"});
  server.xrandr({"--output", "DUMMY1", "--mode", "1024x768", "--right-of", "DUMMY0"});
  auto frames = std::make_shared<test::RecordingChannel>();
  auto events = std::make_shared<test::RecordingChannel>();
  auto pipeline = MediaPipeline::start_preview({"DUMMY1", 30, encoder::VideoQuality::Auto}, frames, events);
  ASSERT_TRUE(pipeline) << pipeline.error().text();
  const Json stream = events->wait_for_type("stream", 10s);
  EXPECT_EQ(stream["info"]["monitor"]["id"], "DUMMY1");
  EXPECT_EQ(stream["info"]["width"], 1024);

  server.xrandr({"--output", "DUMMY1", "--off"});
  EXPECT_EQ(events->wait_for_type("ended", 10s)["reason"], (Json{{"kind", "monitorDisconnected"}}));
}

std::string read_all(const std::filesystem::path& folder) {
  utils::logging::flush();
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path());
    text += std::string((std::istreambuf_iterator<char>(in)), {});
  }
  return text;
}

TEST(MediaPipeline, BodyLeftByAnExceptionStillEndsTheRunAndStopReportsIt) {
  const auto logs = std::filesystem::temp_directory_path() / ("zelvora-media-log-" + std::to_string(::getpid()));
  auto guard = utils::logging::init(logs);
  ASSERT_TRUE(guard) << guard.error().text();
  auto server = test::XServer::xvfb(320, 240);
  capture_from(server);
  auto frames = std::make_shared<test::RecordingChannel>();
  auto events = std::make_shared<test::RecordingChannel>();
  events->throw_on_type = "stats";
  auto pipeline = MediaPipeline::start_preview({std::nullopt, 30, encoder::VideoQuality::Auto}, frames, events);
  ASSERT_TRUE(pipeline) << pipeline.error().text();

  EXPECT_EQ(events->wait_for_type("ended", 10s)["reason"],
            (Json{{"kind", "error"}, {"message", "internal error: the page went away badly"}}));
  pipeline->stop();
  const std::string log = read_all(logs);
  EXPECT_NE(log.find("media pipeline thread panicked"), std::string::npos) << log;
  EXPECT_NE(log.find("media pipeline failed: internal error: the page went away badly"), std::string::npos) << log;
  std::filesystem::remove_all(logs);
}

TEST(MediaPipeline, ThreadThatCannotStartIsAnErrorAndTheChannelsHearNothing) {
  // In a child whose address space has no room for another thread's stack.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto frames = std::make_shared<test::RecordingChannel>();
    auto events = std::make_shared<test::RecordingChannel>();
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    const rlim_t limit = pages * ::sysconf(_SC_PAGESIZE) + (1 << 20);
    const rlimit tight{limit, limit};
    if (::setrlimit(RLIMIT_AS, &tight) != 0) ::_exit(2);
    auto pipeline = MediaPipeline::start_preview({std::nullopt, 30, encoder::VideoQuality::Auto}, frames, events);
    if (pipeline) ::_exit(3);
    if (pipeline.error().kind() != base::AppError::Kind::Internal) ::_exit(4);
    if (pipeline.error().text().rfind("internal error: cannot start media thread: ", 0) != 0) ::_exit(5);
    if (!events->messages().empty() || !frames->messages().empty()) ::_exit(6);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace ovindra::media
