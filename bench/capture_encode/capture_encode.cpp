// Capture, NV12 conversion and H.264 encoding of moving pictures on Xvfb, stage by stage and as the
// running capture, beside a bare copy of one frame (the unit) and ffmpeg's x11grab with libx264
// (the reference), all in one run so that the ratios hold on a busy machine.
//
//   capture_encode [seconds]     (default 4 seconds for each sustained run; two runs each of ours
//                                 and the reference's, taking turns)

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "capture/capture_session.hpp"
#include "capture/x11/connection.hpp"
#include "capture/x11/grab_buffers.hpp"
#include "encoder/bgra_to_nv12.hpp"
#include "encoder/encoder_slot.hpp"
#include "encoder/ffmpeg/ffmpeg_encoder.hpp"
#include "encoder/nv12_converter.hpp"
#include "figures.hpp"
#include "moving_picture.hpp"
#include "pipeline_thread.hpp"
#include "reference.hpp"
#include "support/x_server.hpp"

using namespace ovindra;
using namespace ovindra::bench;

namespace {

struct Unit {
  Figures cold;  // the unit: a frame that is not in the caches, as a freshly captured one
  Figures warm;  // the same copy between two buffers that stay in the caches
};

void print_unit(const Unit& unit) {
  std::printf("  %-44s median %6.2f ms  p95 %6.2f ms   (the unit)\n", "memcpy of one frame from memory", unit.cold.median_ms,
              unit.cold.p95_ms);
  std::printf("  %-44s median %6.2f ms  p95 %6.2f ms   = %5.2fx\n", "memcpy of one frame within the caches",
              unit.warm.median_ms, unit.warm.p95_ms, unit.warm.median_ms / unit.cold.median_ms);
}

void print_stage(const std::string& name, Figures f, const Unit& unit) {
  std::printf("  %-44s median %6.2f ms  p95 %6.2f ms   = %5.2fx memcpy (p95 %5.2fx)\n", name.c_str(), f.median_ms,
              f.p95_ms, f.median_ms / unit.cold.median_ms, f.p95_ms / unit.cold.median_ms);
}

Unit measure_unit(std::size_t frame_bytes) {
  // Eight sources and two destinations are several times the last-level cache.
  std::vector<std::vector<std::uint8_t>> sources(8, std::vector<std::uint8_t>(frame_bytes, 1));
  std::vector<std::vector<std::uint8_t>> targets(2, std::vector<std::uint8_t>(frame_bytes, 2));
  std::vector<double> cold, warm;
  for (int i = 0; i < 160; ++i) {
    const auto t = Clock::now();
    std::memcpy(targets[i % 2].data(), sources[i % sources.size()].data(), frame_bytes);
    cold.push_back(ms_since(t));
  }
  for (int i = 0; i < 160; ++i) {
    const auto t = Clock::now();
    std::memcpy(targets[i % 2].data(), targets[(i + 1) % 2].data(), frame_bytes);
    warm.push_back(ms_since(t));
  }
  return {figures(cold), figures(warm)};
}

// libyuv's own way to the encoder's NV12: box scaling when the sizes differ, then BT.601.
void libyuv_nv12(const capture::BgraImage& image, const encoder::EncoderConfig& config, std::vector<std::uint8_t>& scaled,
                 encoder::Nv12Picture& out) {
  const int out_width = int(config.width), out_height = int(config.height);
  out.width = config.width;
  out.height = config.height;
  out.luma.resize(std::size_t(out_width) * out_height);
  out.chroma.resize(std::size_t(out_width) * out_height / 2);
  const std::uint8_t* source = image.pixels;
  int stride = int(image.stride);
  if (image.width != config.width || image.height != config.height) {
    scaled.resize(std::size_t(out_width) * out_height * 4);
    libyuv::ARGBScale(image.pixels, stride, int(image.width), int(image.height), scaled.data(), out_width * 4, out_width,
                      out_height, libyuv::kFilterBox);
    source = scaled.data();
    stride = out_width * 4;
  }
  libyuv::ARGBToNV12(source, stride, out.luma.data(), out_width, out.chroma.data(), out_width, out_width, out_height);
}

// One way of turning the grabbed picture into NV12, timed on a freshly grabbed picture.
struct Conversion {
  std::string name;
  std::function<void(const capture::BgraImage&)> convert;
  std::vector<double> ms;
};

std::vector<Conversion> conversions(int width, int height, const encoder::EncoderConfig& config) {
  const bool scaled = config.width != std::uint32_t(width) || config.height != std::uint32_t(height);
  const std::string what = scaled ? "scale + BT.709 NV12" : "BT.709 NV12";
  std::vector<Conversion> list;
  for (int slices : {1, 2, 3, 4}) {
    auto converter = std::shared_ptr<encoder::Nv12Converter>(
        std::move(*encoder::Nv12Converter::create(width, height, config.width, config.height, slices)));
    list.push_back({what + ", " + std::to_string(slices) + (slices == 1 ? " thread" : " slices") +
                        (slices == encoder::Nv12Converter::kDefaultThreads ? " (used)" : ""),
                    [converter](const capture::BgraImage& image) { (void)converter->convert(image); }});
  }
  const auto kernels = encoder::nv12_rows_kernels();
  if (!scaled && kernels.size() > 2) {  // the slower vector kernel, for processors without the faster one
    const auto kernel = kernels[kernels.size() - 2];
    auto planes = std::make_shared<std::vector<std::uint8_t>>(std::size_t(width) * height * 3 / 2);
    list.push_back({what + ", 1 thread, " + kernel.name + " kernel", [kernel, planes, width, height](const capture::BgraImage& image) {
                      std::uint8_t* luma = planes->data();
                      std::uint8_t* chroma = luma + std::size_t(width) * height;
                      for (int row = 0; row < height; row += 2)
                        kernel.convert(image.pixels + row * image.stride, image.pixels + (row + 1) * image.stride, width,
                                       luma + std::size_t(row) * width, luma + std::size_t(row + 1) * width,
                                       chroma + std::size_t(row / 2) * width);
                    }});
  }
  auto picture = std::make_shared<encoder::Nv12Picture>();
  auto scaled_pixels = std::make_shared<std::vector<std::uint8_t>>();
  list.push_back({scaled ? "libyuv ARGBScale (box) + ARGBToNV12 (BT.601), 1 thread" : "libyuv ARGBToNV12 (BT.601), 1 thread",
                  [=](const capture::BgraImage& image) { libyuv_nv12(image, config, *scaled_pixels, *picture); }});
  return list;
}

// Wall time and CPU of libx264 at several thread counts, on pictures kept from the stage run.
void sweep_threads(const std::vector<encoder::Nv12Picture>& pictures, const encoder::EncoderConfig& config,
                   const Unit& unit) {
  for (int threads : {1, 2, 4, 8}) {
    auto h264 = std::move(*encoder::ffmpeg::FfmpegEncoder::open("libx264", "", config, Clock::now(), threads));
    std::vector<double> ms;
    const double cpu_before = cpu_ms_self();
    for (int round = 0; round < 3; ++round)
      for (const auto& picture : pictures) {
        const auto t = Clock::now();
        (void)h264->encode(picture, t, false);
        ms.push_back(ms_since(t));
      }
    const double cpu = (cpu_ms_self() - cpu_before) / double(ms.size());
    print_stage("  libx264, " + std::to_string(threads) + " sliced thread" + (threads == 1 ? "" : "s") + ", CPU " +
                    std::to_string(cpu).substr(0, 5) + " ms",
                figures(ms), unit);
  }
}

struct Sustained {
  std::uint64_t frames = 0;
  double seconds = 0;
  double cpu_ms = 0;
  double server_cpu_ms = 0;
  std::vector<double> capture_to_output_ms;
};

Sustained run_ours(const test::XServer& server, std::uint32_t fps, double seconds) {
  auto device = std::move(*capture::create_capture_device(server.display()));
  auto monitor = std::move(*capture::find_monitor("screen", server.display()));
  Sustained run;
  const double cpu_before = cpu_ms_self(), server_before = cpu_ms_of(server.pid());
  const auto start = Clock::now();
  {
    auto session = std::move(*capture::CaptureSession::start(device, monitor, fps));
    encoder::EncoderSlot slot;
    slot.hardware_candidates = std::vector<encoder::HardwareCandidate>{};
    std::uint64_t last_seq = 0;
    while (ms_since(start) < seconds * 1000) {
      auto waited = session->wait_frame(last_seq, std::chrono::milliseconds(4));
      auto* frame = std::get_if<capture::CapturedFrame>(&waited);
      if (frame == nullptr) continue;
      last_seq = frame->seq;
      if (!encoder::encode_captured(slot, *frame, frame->captured_at, false, fps, encoder::VideoQuality::Balanced,
                                    device, start))
        break;
      slot.stream_started = true;
      run.capture_to_output_ms.push_back(ms_since(frame->captured_at));
      run.frames += slot.pending.size();
      slot.pending.clear();
    }
    run.seconds = ms_since(start) / 1000;
  }
  run.cpu_ms = cpu_ms_self() - cpu_before;
  run.server_cpu_ms = cpu_ms_of(server.pid()) - server_before;
  return run;
}

void run_case(int width, int height, std::uint32_t fps, double seconds, Picture picture) {
  auto server = test::XServer::xvfb(width, height);
  Painter painter(server.display(), width, height, picture);
  std::printf("\n%dx%d on Xvfb %s, %s, load average %s\n", width, height, server.display().c_str(),
              picture_name(picture), load_average().c_str());
  const Unit unit = measure_unit(std::size_t(width) * height * 4);
  print_unit(unit);

  // The stages one after the other on this thread. Even turns run the whole path; odd turns time
  // one of the conversions on a picture grabbed just before, as the path's conversion is.
  auto connection = std::move(*capture::x11::Connection::open(server.display()));
  capture::x11::GrabPool pool(*connection);
  auto* buffer = *pool.take(width, height);
  const capture::BgraImage image{buffer->pixels(), buffer->stride(), std::uint32_t(width), std::uint32_t(height)};
  const auto config = encoder::derive_encoder_config(width, height, fps, encoder::VideoQuality::Balanced,
                                                     encoder::EncoderKind::Software);
  auto converter = std::move(*encoder::Nv12Converter::create(width, height, config.width, config.height));
  auto h264 = std::move(*encoder::create_software_encoder(config, Clock::now()));
  auto variants = conversions(width, height, config);
  // The same stages built from the plain parts (libyuv's BT.601 conversion, one thread, and
  // another libx264 of the same settings), as the yardstick of the whole path.
  auto reference_h264 = std::move(*encoder::create_software_encoder(config, Clock::now()));
  encoder::Nv12Picture reference_nv12;
  std::vector<std::uint8_t> reference_scaled;
  std::vector<double> grab_ms, convert_ms, encode_ms, path_ms, reference_path_ms;
  std::vector<encoder::Nv12Picture> kept;
  std::string our_options;
  double encode_cpu = 0;
  const int turns = 900;
  for (int turn = 0; turn < turns; ++turn) {
    const auto t0 = Clock::now();
    (void)buffer->grab(0, 0);
    const auto t1 = Clock::now();
    if (turn % 3 == 1) {
      auto& variant = variants[(turn / 3) % variants.size()];
      variant.convert(image);
      variant.ms.push_back(ms_since(t1));
    } else if (turn % 3 == 2) {
      libyuv_nv12(image, config, reference_scaled, reference_nv12);
      (void)reference_h264->encode(reference_nv12, t0, turn == 2);
      reference_path_ms.push_back(ms_since(t0));
    } else {
      const encoder::Nv12Picture* nv12 = *converter->convert(image);
      const auto t2 = Clock::now();
      const double cpu_before = cpu_ms_self();
      auto out = h264->encode(*nv12, t0, turn == 0);
      encode_cpu += cpu_ms_self() - cpu_before;
      const auto t3 = Clock::now();
      if (turn == 0 && out && !out->empty()) our_options = x264_options(out->front().data);
      if (kept.size() < 40 && turn % 6 == 0) kept.push_back(*nv12);
      grab_ms.push_back(ms_between(t0, t1));
      convert_ms.push_back(ms_between(t1, t2));
      encode_ms.push_back(ms_between(t2, t3));
      path_ms.push_back(ms_between(t0, t3));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 / fps / 2));  // let the picture move
  }
  const double encode_cpu_per_frame = encode_cpu / double(encode_ms.size());
  print_stage("capture (XShmGetImage)", figures(grab_ms), unit);
  for (const auto& variant : variants) print_stage(variant.name, figures(variant.ms), unit);
  print_stage("NV12 in the path (4 slices)", figures(convert_ms), unit);
  print_stage("encode (libx264, 4 sliced threads)", figures(encode_ms), unit);
  std::printf("  %-44s %.2f ms per frame\n", "  its CPU (every x264 thread)", encode_cpu_per_frame);
  print_stage("whole path, back to back", figures(path_ms), unit);
  const Figures reference_path = figures(reference_path_ms), path = figures(path_ms);
  print_stage("  plain parts: XShm + libyuv + libx264", reference_path, unit);
  std::printf("  %-44s median %.2f, p95 %.2f\n", "  whole path / plain parts", path.median_ms / reference_path.median_ms,
              path.p95_ms / reference_path.p95_ms);
  // With the conversion of the next picture running while x264 encodes this one, a frame would
  // cost the slower of the two instead of their sum.
  std::vector<double> overlapped;
  for (std::size_t i = 0; i < path_ms.size(); ++i) overlapped.push_back(grab_ms[i] + std::max(convert_ms[i], encode_ms[i]));
  print_stage("  if conversion overlapped encoding", figures(overlapped), unit);
  h264.reset();
  reference_h264.reset();
  converter.reset();
  variants.clear();
  std::printf("  libx264 by thread count, on %zu of the pictures above:\n", kept.size());
  sweep_threads(kept, config, unit);
  kept.clear();

  // The running capture with the encoder as a pipeline drives it, taking turns with the reference.
  Sustained ours;
  ReferenceRun reference;
  for (int round = 0; round < 2; ++round) {
    const Sustained run = run_ours(server, fps, seconds);
    const ReferenceRun ref = run_reference(server, width, height, seconds);
    std::printf("  round %d: ours %.1f frames/s, CPU %.2f ms a frame (X server %.2f); reference %.1f frames/s, CPU %.2f ms a frame (X server %.2f)\n",
                round + 1, run.frames / run.seconds, run.cpu_ms / double(run.frames), run.server_cpu_ms / double(run.frames),
                ref.frames / ref.seconds, ref.cpu_ms / double(std::max(ref.frames, 1L)),
                ref.server_cpu_ms / double(std::max(ref.frames, 1L)));
    ours.frames += run.frames;
    ours.seconds += run.seconds;
    ours.cpu_ms += run.cpu_ms;
    ours.server_cpu_ms += run.server_cpu_ms;
    ours.capture_to_output_ms.insert(ours.capture_to_output_ms.end(), run.capture_to_output_ms.begin(),
                                     run.capture_to_output_ms.end());
    reference.frames += ref.frames;
    reference.seconds += ref.seconds;
    reference.cpu_ms += ref.cpu_ms;
    reference.server_cpu_ms += ref.server_cpu_ms;
  }
  const std::string reference_options = reference_x264_options(server, width, height);
  const double our_cpu = ours.cpu_ms / double(ours.frames), our_server = ours.server_cpu_ms / double(ours.frames);
  const double ref_frames = double(std::max(reference.frames, 1L));
  const double ref_cpu = reference.cpu_ms / ref_frames, ref_server = reference.server_cpu_ms / ref_frames;
  const Figures latency = figures(ours.capture_to_output_ms);
  std::printf("  running capture at %u fps: %.1f frames/s encoded; capture to encoded median %.2f ms, p95 %.2f ms\n", fps,
              ours.frames / ours.seconds, latency.median_ms, latency.p95_ms);
  run_pipeline_thread(server.display(), fps, seconds,
                      {latency.median_ms, latency.p95_ms, our_cpu, double(ours.frames) / ours.seconds});
  std::printf("  reference ffmpeg x11grab + libx264: %.1f frames/s\n", reference.frames / reference.seconds);
  std::printf("  CPU per frame: ours %.2f ms (X server %.2f), reference %.2f ms (X server %.2f)\n", our_cpu, our_server,
              ref_cpu, ref_server);
  std::printf("  ratio of CPU per frame, ours / reference: %.2f (with the X server: %.2f)\n", our_cpu / ref_cpu,
              (our_cpu + our_server) / (ref_cpu + ref_server));
  std::printf("  x264 settings, ours:      %s\n", our_options.c_str());
  std::printf("  x264 settings, reference: %s\n", reference_options.c_str());
  std::printf("  differing (ours / reference): %s\n", option_differences(our_options, reference_options).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
  for (Picture picture : {Picture::ScrollingPage, Picture::BandsAndBlocks}) {
    run_case(1920, 1080, 60, seconds, picture);
    run_case(2560, 1440, 30, seconds, picture);
  }
  std::printf("\nload average at the end %s\n", load_average().c_str());
  return 0;
}
