// The captured screen through the encoder and back through FFmpeg's own tools.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "capture/capture_session.hpp"
#include "encoder/encoder_slot.hpp"
#include "support/x_server.hpp"
#include "x_painter.hpp"

namespace ovindra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The process id keeps test processes running at the same time from sharing a file.
std::string scratch_file(const std::string& name) {
  return "/tmp/zelvora-capture-" + std::to_string(::getpid()) + "-" + name;
}

// One capture session feeding one encoder slot. Members are destroyed in reverse order, so the
// last frame and the slot go before the session, and the device goes last.
struct CaptureRun {
  capture::CaptureDevice device;
  std::unique_ptr<capture::CaptureSession> session;
  encoder::EncoderSlot slot;
  capture::CapturedFrame last;
  Clock::time_point start = Clock::now();

  CaptureRun(const test::XServer& server, const std::string& monitor_id) {
    device = *capture::create_capture_device(server.display());
    auto monitor = capture::find_monitor(monitor_id, server.display());
    // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(monitor) << monitor.error().text();
    session = std::move(*capture::CaptureSession::start(device, *monitor, 30));
    // The list is set but empty, which leaves no hardware candidate to choose.
    slot.hardware_candidates = std::vector<encoder::HardwareCandidate>{};
  }
  // Encodes the newest picture, or the last one again when nothing new came.
  void step(bool key = false) {
    // Sequence 0 means no picture has arrived yet, so the first wait is long. Later waits last 1
    // ms, as the picture in last can be encoded again.
    auto wait = session->wait_frame(last.seq, last.seq == 0 ? 3s : 1ms);
    if (auto* frame = std::get_if<capture::CapturedFrame>(&wait)) last = *frame;
    ASSERT_GT(last.seq, 0u);
    auto encoded = encoder::encode_captured(slot, last, Clock::now(), key, 30, encoder::VideoQuality::Balanced, device, start);
    ASSERT_TRUE(encoded) << encoded.error().text();
    slot.stream_started = true;  // as the output step does once the stream is announced
  }
};

TEST(CaptureEncode, StreamIsConstrainedBaselineWithKeyFramesAtMostAGopApartAndTrueColours) {
  auto server = test::XServer::xvfb(640, 480);
  test::XPainter painter(server.display());
  // The bottom right corner is away from the points whose colours are compared at the end.
  painter.move_pointer(639, 479);
  const std::uint32_t colours[4] = {0xc03020, 0x30a040, 0x2040c0, 0xe0e0e0};
  // The quadrants go left to right, then down: i = 2 starts at x 0, y 240.
  for (int i = 0; i < 4; ++i) painter.fill((i % 2) * 320, (i / 2) * 240, 320, 240, colours[i]);

  CaptureRun run(server, "screen");
  std::vector<encoder::EncodedFrame> frames;
  for (int i = 0; i < 250; ++i) {
    // The square stays within x 300 to 375 and y 200 to 239, clear of the four sampled points.
    if (i % 4 == 0) painter.fill(300 + i % 40, 200, 40, 40, 0x010101 * (i % 200));  // something moves
    run.step(i == 70);
    // Frames are moved out after each step to keep them in stream order; the clear then drops the
    // emptied entries, which would otherwise be collected again.
    for (auto& f : run.slot.pending) frames.push_back(std::move(f));
    run.slot.pending.clear();
  }
  const std::string stream = scratch_file("stream.h264");
  {
    // The inner scope closes the file, so that everything is written before ffprobe opens it.
    std::ofstream out(stream, std::ios::binary);
    for (const auto& f : frames) out.write(reinterpret_cast<const char*>(f.data.data()), std::streamsize(f.data.size()));
  }

  std::string probe;
  ASSERT_EQ(server.run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream=codec_name,profile,has_b_frames,width,height,color_space,color_range", "-of",
                        "default=noprint_wrappers=1", stream},
                       &probe),
            0)
      << probe;
  EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("profile=Constrained Baseline"), std::string::npos) << probe;
  EXPECT_NE(probe.find("has_b_frames=0"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=640"), std::string::npos) << probe;
  EXPECT_NE(probe.find("color_space=bt709"), std::string::npos) << probe;
  EXPECT_NE(probe.find("color_range=tv"), std::string::npos) << probe;

  std::string types;
  ASSERT_EQ(server.run({"ffprobe", "-v", "error", "-show_entries", "frame=pict_type,key_frame", "-of", "csv=p=0", stream},
                       &types),
            0);
  std::vector<int> keys;
  int index = 0;
  std::istringstream lines(types);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    ++index;
    EXPECT_EQ(line.find('B'), std::string::npos) << line;
    // Each line starts with the key-frame flag, as in "1,I", and the picture type follows. The
    // index was already raised, so one is taken off to count from zero.
    if (line.rfind("1,", 0) == 0) keys.push_back(index - 1);
  }
  EXPECT_EQ(index, 250) << types;
  // With keys at 0 and 70 and gaps of at most 150, a third is due by frame 220, inside the 250
  // encoded.
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(keys[0], 0);
  EXPECT_EQ(keys[1], 70);  // the forced one
  for (std::size_t k = 1; k < keys.size(); ++k) EXPECT_LE(keys[k] - keys[k - 1], 150);
  // The encoder's own key-frame flags must agree in number with what ffprobe finds in the stream.
  EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.key_frame; }),
            std::ptrdiff_t(keys.size()));

  // The first picture decoded again: each quadrant keeps its colour.
  const std::string rgb = scratch_file("first.rgb");
  ASSERT_EQ(server.run({"ffmpeg", "-v", "error", "-y", "-i", stream, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                        "rgb24", rgb}),
            0);
  std::ifstream in(rgb, std::ios::binary);
  std::vector<unsigned char> pixels((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(pixels.size(), 640u * 480 * 3);
  for (int i = 0; i < 4; ++i) {
    // A point well inside the quadrant, away from blurred borders: i = 3 gives x 400, y 300.
    const int x = (i % 2) * 320 + 80, y = (i / 2) * 240 + 60;
    // Channels are red, green and blue, from the high byte down. The first quadrant's red is 0xc0,
    // 192, so 186 to 198 passes, which leaves room for compression and colour conversion.
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(pixels[(y * 640 + x) * 3 + c], (colours[i] >> (16 - 8 * c)) & 0xff, 6) << "quadrant " << i;
  }
  std::remove(stream.c_str());
  std::remove(rgb.c_str());
}

TEST(CaptureEncode, ResolutionChangeMakesAnEncoderOfTheNewSize) {
  auto server = test::XServer::xorg_dummy();
  server.xrandr({"--output", "DUMMY0", "--mode", "1280x720"});
  CaptureRun run(server, "DUMMY0");
  run.step();
  ASSERT_EQ(run.slot.encoder->config().width, 1280u);
  // Emptied so that the frames checked at the end come from steps after the mode change.
  run.slot.pending.clear();

  server.xrandr({"--output", "DUMMY0", "--mode", "1024x768"});
  // The new size may take some steps to show up in the capture, so old-size pictures are encoded
  // until it does, for at most 200 steps.
  for (int i = 0; i < 200 && run.last.width() != 1024; ++i) run.step();
  EXPECT_EQ(run.slot.encoder->config().width, 1024u);
  EXPECT_EQ(run.slot.encoder->config().height, 768u);
  ASSERT_FALSE(run.slot.pending.empty());
  // The loop stops right after the first picture 1024 wide is encoded, so the newest pending frame
  // is the new encoder's first. It must be a key frame, as a decoder cannot predict it from
  // pictures of the old size.
  EXPECT_TRUE(run.slot.pending.back().key_frame);
}

}  // namespace
}  // namespace ovindra
