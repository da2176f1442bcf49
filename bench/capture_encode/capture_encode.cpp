// Capture, NV12 conversion and H.264 encoding of a moving picture on Xvfb, stage by stage and as the
// running capture, beside a bare copy of one frame (the unit) and ffmpeg's x11grab with libx264.
//
//   capture_encode [seconds]     (default 5 seconds of sustained capture per size)

#include <libyuv/convert_from_argb.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "capture/capture_session.hpp"
#include "capture/x11/connection.hpp"
#include "capture/x11/grab_buffers.hpp"
#include "encoder/encoder_slot.hpp"
#include "encoder/nv12_converter.hpp"
#include "pipeline_thread.hpp"
#include "support/x_server.hpp"

using namespace ovindra;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
  double median_ms, p95_ms;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

template <class F>
Figures time_it(int runs, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t = Clock::now();
    f(i);
    ms.push_back(ms_since(t));
  }
  return figures(ms);
}

double cpu_ms_self() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double cpu_ms_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) * 1e3 / sysconf(_SC_CLK_TCK);
}

// A separate process paints the moving picture, so that its work is not counted as ours.
pid_t start_painter(const std::string& display, int width, int height) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) _exit(1);
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  for (unsigned i = 0;; ++i) {
    // A band that scrolls over the whole width and blocks that travel: every frame changes.
    for (int band = 0; band < 8; ++band) {
      XSetForeground(d, gc, 0x102030u * ((i + band * 7) % 8) + band * 0x0f0f0f);
      XFillRectangle(d, DefaultRootWindow(d), gc, 0, band * height / 8, width, height / 16);
    }
    for (int b = 0; b < 12; ++b) {
      XSetForeground(d, gc, 0x9f3f1fu + b * 0x0a1a05 + i);
      XFillRectangle(d, DefaultRootWindow(d), gc, int((i * (3 + b) * 5) % width), int((b * 97 + i * 2) % height), 160, 120);
    }
    XSync(d, False);
    usleep(8000);
  }
}

void stop(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

void print_stage(const char* name, Figures f, double unit) {
  std::printf("  %-34s median %6.2f ms  p95 %6.2f ms   = %5.2fx memcpy (p95 %5.2fx)\n", name, f.median_ms, f.p95_ms,
              f.median_ms / unit, f.p95_ms / unit);
}

void run_size(int width, int height, std::uint32_t fps, double seconds) {
  auto server = test::XServer::xvfb(width, height);
  const pid_t painter = start_painter(server.display(), width, height);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::printf("\n%dx%d on Xvfb %s, moving picture\n", width, height, server.display().c_str());

  const std::size_t frame_bytes = std::size_t(width) * height * 4;
  std::vector<std::uint8_t> a(frame_bytes, 1), b(frame_bytes, 2);
  const Figures unit = time_it(200, [&](int i) { std::memcpy(i % 2 ? a.data() : b.data(), i % 2 ? b.data() : a.data(), frame_bytes); });
  std::printf("  %-34s median %6.2f ms  p95 %6.2f ms   (the unit)\n", "memcpy of one frame", unit.median_ms, unit.p95_ms);

  // The stages one after the other on this thread.
  auto connection = std::move(*capture::x11::Connection::open(server.display()));
  capture::x11::GrabPool pool(*connection);
  auto* buffer = *pool.take(width, height);
  const capture::BgraImage image{buffer->pixels(), buffer->stride(), std::uint32_t(width), std::uint32_t(height)};
  const auto config = encoder::derive_encoder_config(width, height, fps, encoder::VideoQuality::Balanced,
                                                     encoder::EncoderKind::Software);
  auto converter = std::move(*encoder::Nv12Converter::create(width, height, config.width, config.height));
  auto single = std::move(*encoder::Nv12Converter::create(width, height, config.width, config.height, 1));
  auto h264 = std::move(*encoder::create_software_encoder(config, Clock::now()));
  const encoder::Nv12Picture* picture = nullptr;
  const int runs = 300;
  std::vector<double> grab_ms, convert_ms, encode_ms, path_ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    (void)buffer->grab(0, 0);
    const auto t1 = Clock::now();
    picture = *converter->convert(image);
    const auto t2 = Clock::now();
    (void)h264->encode(*picture, t0, false);
    const auto t3 = Clock::now();
    grab_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    convert_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    encode_ms.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    path_ms.push_back(std::chrono::duration<double, std::milli>(t3 - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 / fps / 2));  // let the picture move
  }
  print_stage("capture (XShmGetImage)", figures(grab_ms), unit.median_ms);
  print_stage(config.width == std::uint32_t(width) ? "BT.709 NV12, 4 slices" : "scale + BT.709 NV12, 4 slices",
              figures(convert_ms), unit.median_ms);
  print_stage("BT.709 NV12, 1 thread", time_it(100, [&](int) { (void)single->convert(image); }), unit.median_ms);
  std::vector<std::uint8_t> y(std::size_t(width) * height), uv(y.size() / 2);
  print_stage("libyuv ARGBToNV12 (BT.601), 1 thread", time_it(100, [&](int) {
                libyuv::ARGBToNV12(image.pixels, int(image.stride), y.data(), width, uv.data(), width, width, height);
              }),
              unit.median_ms);
  print_stage("encode (libx264, 4 threads)", figures(encode_ms), unit.median_ms);
  print_stage("whole path, back to back", figures(path_ms), unit.median_ms);
  h264.reset();
  converter.reset();
  single.reset();

  // The running capture with the encoder, as a pipeline drives it.
  auto device = std::move(*capture::create_capture_device(server.display()));
  auto monitor = std::move(*capture::find_monitor("screen", server.display()));
  auto session = std::move(*capture::CaptureSession::start(device, monitor, fps));
  encoder::EncoderSlot slot;
  slot.hardware_candidates = std::vector<encoder::HardwareCandidate>{};
  capture::CapturedFrame last;
  std::vector<double> frame_ms;
  std::uint64_t encoded = 0;
  const auto start = Clock::now();
  const double cpu_before = cpu_ms_self(), server_before = cpu_ms_of(server.pid());
  while (ms_since(start) < seconds * 1000) {
    auto wait = session->wait_frame(last.seq, std::chrono::milliseconds(4));
    auto* frame = std::get_if<capture::CapturedFrame>(&wait);
    if (frame == nullptr) continue;
    last = *frame;
    if (!encoder::encode_captured(slot, last, last.captured_at, false, fps, encoder::VideoQuality::Balanced, device, start)) break;
    slot.stream_started = true;
    frame_ms.push_back(ms_since(last.captured_at));
    encoded += slot.pending.size();
    slot.pending.clear();
  }
  const double elapsed = ms_since(start) / 1000;
  const double ours = (cpu_ms_self() - cpu_before) / double(encoded);
  const double server_cpu = (cpu_ms_of(server.pid()) - server_before) / double(encoded);
  session.reset();
  slot.clear();
  std::printf("  running capture at %u fps: %.1f frames/s encoded; capture-to-encoded median %.2f ms p95 %.2f ms\n", fps,
              encoded / elapsed, figures(frame_ms).median_ms, figures(frame_ms).p95_ms);
  std::printf("  CPU per frame: ours %.2f ms, X server %.2f ms (the painter's drawing included), together %.2f ms\n",
              ours, server_cpu, ours + server_cpu);
  bench::run_pipeline_thread(server.display(), fps, seconds,
                             {figures(frame_ms).median_ms, figures(frame_ms).p95_ms, ours, encoded / elapsed});

  // The reference: ffmpeg's x11grab into libx264 with the same settings.
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const double ref_server_before = cpu_ms_of(server.pid());
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  std::string output;
  const auto ref_start = Clock::now();
  server.run({"ffmpeg", "-hide_banner", "-nostats", "-loglevel", "info", "-f", "x11grab", "-framerate", "60",
              "-video_size", size, "-t", std::to_string(seconds), "-i", server.display(), "-c:v", "libx264", "-preset",
              "ultrafast", "-tune", "zerolatency", "-pix_fmt", "yuv420p", "-profile:v", "baseline", "-threads", "4",
              "-f", "null", "-"},
             &output);
  const double ref_elapsed = ms_since(ref_start) / 1000;
  getrusage(RUSAGE_CHILDREN, &after);
  const double ref_cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec + after.ru_stime.tv_sec - before.ru_stime.tv_sec) * 1e3 +
                         (after.ru_utime.tv_usec - before.ru_utime.tv_usec + after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e3;
  long frames = 0;
  for (std::size_t at = output.find("frame="); at != std::string::npos; at = output.find("frame=", at + 1))
    frames = std::strtol(output.c_str() + at + 6, nullptr, 10);
  const double ref_server = (cpu_ms_of(server.pid()) - ref_server_before) / double(std::max(frames, 1L));
  std::printf("  reference ffmpeg x11grab+libx264: %ld frames in %.1f s (%.1f frames/s); CPU per frame %.2f ms, X server %.2f ms\n",
              frames, ref_elapsed, frames / ref_elapsed, ref_cpu / std::max(frames, 1L), ref_server);
  std::printf("  ratio of CPU per frame, ours / reference: %.2f (with the X server: %.2f)\n",
              ours / (ref_cpu / std::max(frames, 1L)), (ours + server_cpu) / (ref_cpu / std::max(frames, 1L) + ref_server));
  stop(painter);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  run_size(1920, 1080, 60, seconds);
  run_size(2560, 1440, 30, seconds);
  return 0;
}
