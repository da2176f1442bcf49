// Capture, NV12 conversion and H.264 encoding of pictures painted on Xvfb, beside a bare copy of
// one frame (the unit) and ffmpeg's x11grab with libx264 (the reference), all in one run so that
// the ratios hold on a busy machine. For each picture: CPU-seconds per second and Mbit/s of ours
// and of the reference, ours also as it was before its cost followed the change on the screen,
// the frames per second of the real pipeline thread, and the PSNR of each stream; and the PSNR of
// the picture once it has stood still for 3 s, with what its repeats cost, beside the same with
// the last picture repeated once a second.
//
//   capture_encode [--seconds=S] [--load=none|spin|compile[:N]] [--1440] [--pictures=a,b,…]
//
//   --seconds   each sustained run (default 4); ours, ours as before and the reference take turns,
//               two rounds each
//   --load      other work while it runs: a spinning process or a compiler in a loop on every
//               other core (N of them, default half the cores)
//   --1440      also the two full-motion pictures at 2560x1440 and 30 fps
//   --pictures  of scroll, bands, counter, terminal, still (default all)

extern "C" {
#include <libavutil/log.h>
}
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "capture/capture_session.hpp"
#include "capture/x11/connection.hpp"
#include "capture/x11/grab_buffers.hpp"
#include "encoder/bgra_to_nv12.hpp"
#include "encoder/encoder_slot.hpp"
#include "encoder/ffmpeg/ffmpeg_encoder.hpp"
#include "encoder/nv12_converter.hpp"
#include "figures.hpp"
#include "load.hpp"
#include "media/still_repeats.hpp"
#include "moving_picture.hpp"
#include "pipeline_thread.hpp"
#include "reference.hpp"
#include "session/host/bitrate_controller.hpp"
#include "support/stream_quality.hpp"
#include "support/x_server.hpp"

using namespace ovindra;
using namespace ovindra::bench;

namespace {

// The unit: a memcpy of one frame that is not in the caches, as a freshly captured one is. Its
// copies are taken in blocks between the runs they measure, so that a busy stretch of the machine
// moves the unit as it moves the path.
class Unit {
 public:
  explicit Unit(std::size_t frame_bytes)
      : sources_(8, std::vector<std::uint8_t>(frame_bytes, 1)), target_(frame_bytes, 2) {}

  void block(int copies = 60) {
    std::vector<double> ms;
    for (int i = 0; i < copies; ++i) ms.push_back(copy());
    block_medians_.push_back(figures(ms).median_ms);
    all_.insert(all_.end(), ms.begin(), ms.end());
  }
  // One copy, timed.
  double copy() {
    const auto t = Clock::now();
    std::memcpy(target_.data(), sources_[next_++ % sources_.size()].data(), target_.size());
    return ms_since(t);
  }
  void sample() { all_.push_back(copy()); }
  double median() const { return figures(all_).median_ms; }
  void print() const {
    std::vector<double> sorted = all_;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&](double share) { return sorted[std::min(sorted.size() - 1, std::size_t(sorted.size() * share))]; };
    const auto [low, high] = std::minmax_element(block_medians_.begin(), block_medians_.end());
    std::printf("  unit (memcpy of one frame from memory): median %.3f ms over %zu copies; p5 %.3f, p95 %.3f; "
                "medians of its %zu blocks %.3f-%.3f ms\n",
                median(), sorted.size(), at(0.05), at(0.95), block_medians_.size(), *low, *high);
  }

 private:
  // Eight sources are several times the last-level cache.
  std::vector<std::vector<std::uint8_t>> sources_;
  std::vector<std::uint8_t> target_;
  std::size_t next_ = 0;
  std::vector<double> all_;
  std::vector<double> block_medians_;
};

void print_stage(const std::string& name, Figures f, double unit) {
  std::printf("  %-48s median %6.2f ms  p95 %6.2f ms   = %5.2fx unit (p95 %5.2fx)\n", name.c_str(), f.median_ms,
              f.p95_ms, f.median_ms / unit, f.p95_ms / unit);
}

// How our path is set up: as it is now, or as it was before its cost followed the change.
struct Variant {
  const char* name;
  encoder::SoftwareTuning tuning;
  bool changed_rows;
};
const Variant kOurs{"ours", {}, true};
const Variant kBefore{"ours as before", {4, 0}, false};

encoder::EncoderSlot make_slot(const Variant& variant) {
  encoder::EncoderSlot slot;
  slot.hardware_candidates = std::vector<encoder::HardwareCandidate>{};
  slot.software_tuning = variant.tuning;
  slot.convert_changed_rows = variant.changed_rows;
  return slot;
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
  for (int slices : {1, 4}) {
    auto converter = std::shared_ptr<encoder::Nv12Converter>(
        std::move(*encoder::Nv12Converter::create(width, height, config.width, config.height, slices)));
    list.push_back({what + ", " + std::to_string(slices) + (slices == 1 ? " thread" : " slices"),
                    [converter](const capture::BgraImage& image) { (void)converter->convert(image); }});
  }
  auto picture = std::make_shared<encoder::Nv12Picture>();
  auto scaled_pixels = std::make_shared<std::vector<std::uint8_t>>();
  list.push_back({scaled ? "libyuv ARGBScale (box) + ARGBToNV12 (BT.601), 1 thread" : "libyuv ARGBToNV12 (BT.601), 1 thread",
                  [=](const capture::BgraImage& image) { libyuv_nv12(image, config, *scaled_pixels, *picture); }});
  return list;
}

// The stages one after the other on this thread, each round beside a copy of the unit: the grab,
// the conversions, libx264 at each thread count, on pictures of the moving screen.
void run_stages(const test::XServer& server, int width, int height, std::uint32_t fps, Unit& unit) {
  auto connection = std::move(*capture::x11::Connection::open(server.display()));
  capture::x11::GrabPool pool(*connection);
  auto* buffer = *pool.take(width, height);
  const capture::BgraImage image{buffer->pixels(), buffer->stride(), std::uint32_t(width), std::uint32_t(height)};
  const auto config = encoder::derive_encoder_config(width, height, fps, encoder::VideoQuality::Balanced,
                                                     encoder::EncoderKind::Software);
  auto converter = std::move(*encoder::Nv12Converter::create(width, height, config.width, config.height));
  auto variants = conversions(width, height, config);
  std::vector<double> grab_ms;
  std::vector<encoder::Nv12Picture> kept;
  for (int turn = 0; turn < 240; ++turn) {
    unit.sample();
    const auto t0 = Clock::now();
    (void)buffer->grab(0, 0);
    grab_ms.push_back(ms_since(t0));
    auto& variant = variants[std::size_t(turn) % variants.size()];
    const auto t1 = Clock::now();
    variant.convert(image);
    variant.ms.push_back(ms_since(t1));
    if (turn % 4 == 0) kept.push_back(**converter->convert(image));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 / fps / 2));  // let the picture move
  }
  const double u = unit.median();
  print_stage("capture (XShmGetImage)", figures(grab_ms), u);
  for (const auto& variant : variants) print_stage(variant.name, figures(variant.ms), u);
  std::printf("  libx264 by sliced threads, on %zu of the pictures (the path chooses %d here):\n", kept.size(),
              encoder::EncoderThreads(config.width, config.height, fps).threads());
  for (int threads : {1, 2, 3, 4}) {
    auto h264 = std::move(*encoder::ffmpeg::FfmpegEncoder::open("libx264", "", config, Clock::now(), {threads}));
    std::vector<double> ms;
    const double cpu_before = cpu_ms_self();
    for (int round = 0; round < 2; ++round)
      for (const auto& picture : kept) {
        unit.sample();
        const auto t = Clock::now();
        (void)h264->encode(picture, t, false);
        ms.push_back(ms_since(t));
      }
    const double cpu = (cpu_ms_self() - cpu_before - unit.median() * double(ms.size())) / double(ms.size());
    char name[64];
    std::snprintf(name, sizeof name, "  %d thread%s, CPU %.2f ms a picture", threads, threads == 1 ? "" : "s", cpu);
    print_stage(name, figures(ms), u);
  }
}

// What libx264 costs for a picture that does not change at all, with the path's settings: the
// least any picture costs, whatever the rest of the path saves.
double unchanging_picture_cpu_ms(const test::XServer& server, int width, int height, std::uint32_t fps) {
  auto connection = std::move(*capture::x11::Connection::open(server.display()));
  capture::x11::GrabPool pool(*connection);
  auto* buffer = *pool.take(width, height);
  (void)buffer->grab(0, 0);
  const auto config = encoder::derive_encoder_config(width, height, fps, encoder::VideoQuality::Balanced,
                                                     encoder::EncoderKind::Software);
  auto converter = std::move(*encoder::Nv12Converter::create(width, height, config.width, config.height));
  const encoder::Nv12Picture picture =
      **converter->convert({buffer->pixels(), buffer->stride(), std::uint32_t(width), std::uint32_t(height)});
  auto h264 = std::move(*encoder::create_software_encoder(config, Clock::now()));
  const auto start = Clock::now();
  double cpu_before = 0;
  for (int i = 0; i < 120; ++i) {
    if (i == 60) cpu_before = cpu_ms_self();  // by then the picture is as good as the floor lets it be
    (void)h264->encode(picture, start + std::chrono::microseconds(i * 1'000'000 / fps), i == 0);
  }
  return (cpu_ms_self() - cpu_before) / 60;
}

struct Sustained {
  std::uint64_t frames = 0;
  double seconds = 0;
  double cpu_ms = 0;
  double server_cpu_ms = 0;
  double bytes = 0;
  std::vector<double> capture_to_output_ms;
  std::uint64_t repeats = 0;  // of those frames, the last picture again on a still screen

  void add(const Sustained& run) {
    frames += run.frames;
    repeats += run.repeats;
    seconds += run.seconds;
    cpu_ms += run.cpu_ms;
    server_cpu_ms += run.server_cpu_ms;
    bytes += run.bytes;
    capture_to_output_ms.insert(capture_to_output_ms.end(), run.capture_to_output_ms.begin(),
                                run.capture_to_output_ms.end());
  }
  double cpu_per_second() const { return cpu_ms / 1000 / seconds; }
  double mbit_per_second() const { return bytes * 8 / 1e6 / seconds; }
  double cpu_per_frame() const { return cpu_ms / double(std::max<std::uint64_t>(frames, 1)); }
};

// The running capture with the encoder as the pipeline drives it: the newest frame when there is
// one, the last one again while the screen stands still.
Sustained run_ours(const test::XServer& server, std::uint32_t fps, double seconds, const Variant& variant) {
  auto device = std::move(*capture::create_capture_device(server.display()));
  auto monitor = std::move(*capture::find_monitor("screen", server.display()));
  Sustained run;
  const double cpu_before = cpu_ms_self(), server_before = cpu_ms_of(server.pid());
  const auto start = Clock::now();
  {
    auto session = std::move(*capture::CaptureSession::start(device, monitor, fps));
    encoder::EncoderSlot slot = make_slot(variant);
    media::StillRepeats repeats(fps);
    capture::CapturedFrame last;
    while (ms_since(start) < seconds * 1000) {
      auto waited = session->wait_frame(last.seq, std::chrono::milliseconds(4));
      auto* frame = std::get_if<capture::CapturedFrame>(&waited);
      const bool again = frame == nullptr && last.seq != 0 && repeats.due(Clock::now());
      if (frame == nullptr && !again) continue;
      if (frame != nullptr) last = std::move(*frame);
      const auto captured_at = again ? Clock::now() : last.captured_at;
      if (!encoder::encode_captured(slot, last, captured_at, false, fps, encoder::VideoQuality::Balanced, device, start))
        break;
      if (again) {
        repeats.repeated(Clock::now(), slot.pending, slot.encoder->quality_floor_qp());
        ++run.repeats;
      } else {
        repeats.changed(Clock::now());
      }
      slot.stream_started = true;
      run.capture_to_output_ms.push_back(ms_since(captured_at));
      run.frames += slot.pending.size();
      for (const auto& encoded : slot.pending) run.bytes += double(encoded.data.size());
      slot.pending.clear();
    }
    run.seconds = ms_since(start) / 1000;
  }
  run.cpu_ms = cpu_ms_self() - cpu_before;
  run.server_cpu_ms = cpu_ms_of(server.pid()) - server_before;
  return run;
}

struct Quality {
  double psnr = 0;
  double luma_psnr = 0;
  double mbit_per_second = 0;
  long pictures = 0;
  // The last picture as the viewer has it 3 s after the last change, what the repeats since that
  // change sent in their busiest second, and the largest of them.
  double still_psnr = 0;
  double busiest_second_mbit = 0;
  double largest_repeat_kb = 0;
  std::optional<double> reached_50_db_ms;  // after the last change
  int repeats = 0;                         // since the last change
  double repeats_cpu_ms = 0;               // their encoding, every thread
};

// A stretch of the running capture kept in memory, each frame with its pixels, capture time and
// changed rows, so that every variant encodes exactly the same pictures.
struct Recording {
  std::vector<capture::CapturedFrame> frames;
  std::vector<std::shared_ptr<std::vector<std::uint8_t>>> pixels;
  Clock::time_point start, end;
};

Recording record(const test::XServer& server, std::uint32_t fps, double seconds) {
  auto device = std::move(*capture::create_capture_device(server.display()));
  auto monitor = std::move(*capture::find_monitor("screen", server.display()));
  auto session = std::move(*capture::CaptureSession::start(device, monitor, fps));
  Recording recording;
  recording.start = Clock::now();
  std::uint64_t last_seq = 0;
  while (ms_since(recording.start) < seconds * 1000) {
    auto waited = session->wait_frame(last_seq, std::chrono::milliseconds(4));
    auto* frame = std::get_if<capture::CapturedFrame>(&waited);
    if (frame == nullptr) continue;
    last_seq = frame->seq;
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(frame->image.pixels,
                                                              frame->image.pixels + frame->image.stride * frame->height());
    frame->image.pixels = pixels->data();
    frame->keep_alive = pixels;
    recording.pixels.push_back(pixels);
    recording.frames.push_back(std::move(*frame));
  }
  recording.end = Clock::now();
  return recording;
}

// How the last picture is encoded again while nothing changes: as the pipeline does, or once a
// second as it did before it refined a still picture.
enum class Repeats { Refining, OnceASecond };

constexpr auto kStillFor = std::chrono::seconds(3);

// The recording encoded as the pipeline would, each access unit decoded again and compared with
// the whole captured frame converted afresh; after its last frame the screen stands still for
// another 3 s. The average covers the recording.
Quality measure_quality(const Recording& recording, std::uint32_t fps, const Variant& variant,
                        Repeats repeat_as = Repeats::Refining, std::optional<std::uint32_t> bitrate = std::nullopt) {
  if (recording.frames.empty()) return {};
  encoder::EncoderSlot slot = make_slot(variant);
  const capture::CaptureDevice device{"Unknown GPU", "", ""};
  std::unique_ptr<encoder::Nv12Converter> whole;
  test::StreamQuality quality;
  double bytes = 0;
  std::vector<std::pair<Clock::time_point, double>> repeat_bytes;
  Quality result;
  bool averaged = false;
  const auto average = [&] {
    const double seconds = std::chrono::duration<double>(recording.end - recording.start).count();
    result.psnr = quality.psnr();
    result.luma_psnr = quality.luma_psnr();
    result.mbit_per_second = bytes * 8 / 1e6 / seconds;
    result.pictures = quality.pictures();
    averaged = true;
  };
  const auto last_change = recording.frames.back().captured_at;
  const auto encode = [&](const capture::CapturedFrame& frame, Clock::time_point at) {
    const double cpu_before = cpu_ms_self();
    if (!encoder::encode_captured(slot, frame, at, false, fps, encoder::VideoQuality::Balanced, device, recording.start))
      return std::vector<encoder::EncodedFrame>{};
    const bool still = at > last_change && at <= last_change + kStillFor;
    if (still) {
      ++result.repeats;
      result.repeats_cpu_ms += cpu_ms_self() - cpu_before;
    }
    if (bitrate && !slot.stream_started) slot.encoder->set_bitrate(*bitrate);
    slot.stream_started = true;
    if (!whole)
      whole = std::move(*encoder::Nv12Converter::create(frame.width(), frame.height(), slot.encoder->config().width,
                                                        slot.encoder->config().height));
    const encoder::Nv12Picture& source = **whole->convert(frame.image);
    if (at > recording.end && !averaged) average();
    for (const auto& encoded : slot.pending) {
      const auto psnr = quality.add(encoded.data, source);
      if (!averaged) bytes += double(encoded.data.size());
      if (at < last_change || at > last_change + kStillFor) continue;
      result.still_psnr = psnr.value_or(0);
      if (!still) continue;
      if (result.still_psnr >= 50 && !result.reached_50_db_ms) result.reached_50_db_ms = ms_between(last_change, at);
      repeat_bytes.emplace_back(at, double(encoded.data.size()));
      result.largest_repeat_kb = std::max(result.largest_repeat_kb, double(encoded.data.size()) / 1000);
    }
    return std::exchange(slot.pending, {});
  };
  media::StillRepeats repeats(fps);
  for (std::size_t i = 0; i < recording.frames.size(); ++i) {
    const capture::CapturedFrame& frame = recording.frames[i];
    const bool last = i + 1 == recording.frames.size();
    (void)encode(frame, frame.captured_at);
    repeats.changed(frame.captured_at);
    auto again = frame.captured_at;
    const auto until = last ? last_change + kStillFor : recording.frames[i + 1].captured_at;
    for (;;) {
      again = repeat_as == Repeats::Refining ? repeats.next_repeat() : again + std::chrono::seconds(1);
      if (again > until || (!last && again == until)) break;
      const auto outputs = encode(frame, again);
      repeats.repeated(again, outputs, slot.encoder->quality_floor_qp());
    }
  }
  if (!averaged) average();
  for (std::size_t first = 0; first < repeat_bytes.size(); ++first) {
    double in_second = 0;
    for (std::size_t i = first; i < repeat_bytes.size() && repeat_bytes[i].first - repeat_bytes[first].first < std::chrono::seconds(1); ++i)
      in_second += repeat_bytes[i].second;
    result.busiest_second_mbit = std::max(result.busiest_second_mbit, in_second * 8 / 1e6);
  }
  return result;
}

struct CaseFigures {
  std::string name;
  Sustained ours, before;
  ReferenceRun reference;
  PipelineFigures pipeline;
  double unit_ms = 0;
  Quality ours_quality, before_quality, before_at_ours_rate;
  // The same recording with the last picture repeated once a second, as before it was refined;
  // and ours at the target a session starts from.
  Quality once_a_second, at_first_target;
  ReferenceQuality reference_quality;
};

// Ours also with how many of its frames a second repeated a still picture.
void print_sustained(const char* name, const Sustained& run, bool ours = true) {
  char repeats[40] = "";
  if (ours) std::snprintf(repeats, sizeof repeats, " (%.1f of them repeats)", double(run.repeats) / run.seconds);
  std::printf("  %-16s %5.1f frames/s%s, CPU %.3f s/s = %5.2f ms a frame (X server %.3f s/s), %6.2f Mbit/s\n", name,
              double(run.frames) / run.seconds, repeats, run.cpu_per_second(), run.cpu_per_frame(),
              run.server_cpu_ms / 1000 / run.seconds, run.mbit_per_second());
}

CaseFigures run_case(int width, int height, std::uint32_t fps, double seconds, Picture picture) {
  auto server = test::XServer::xvfb(width, height);
  Painter painter(server.display(), width, height, picture);
  CaseFigures result;
  result.name = std::string(picture_name(picture)) + ", " + std::to_string(width) + "x" + std::to_string(height) +
                " at " + std::to_string(fps);
  std::printf("\n%s on Xvfb %s, load average %s\n", result.name.c_str(), server.display().c_str(),
              load_average().c_str());
  Unit unit(std::size_t(width) * height * 4);
  unit.block();
  if (picture == Picture::ScrollingPage || picture == Picture::BandsAndBlocks) run_stages(server, width, height, fps, unit);

  for (int round = 0; round < 2; ++round) {
    unit.block();
    const Sustained ours = run_ours(server, fps, seconds, kOurs);
    unit.block();
    const Sustained before = run_ours(server, fps, seconds, kBefore);
    unit.block();
    ReferenceRun ref = run_reference(server, width, height, int(fps), seconds);
    std::printf("  round %d:\n", round + 1);
    print_sustained("ours", ours);
    print_sustained("ours as before", before);
    print_sustained("reference", {std::uint64_t(ref.frames), ref.seconds, ref.cpu_ms, ref.server_cpu_ms, ref.bytes, {}},
                    false);
    result.ours.add(ours);
    result.before.add(before);
    result.reference.frames += ref.frames;
    result.reference.seconds += ref.seconds;
    result.reference.cpu_ms += ref.cpu_ms;
    result.reference.server_cpu_ms += ref.server_cpu_ms;
    result.reference.bytes += ref.bytes;
  }
  unit.block();
  result.unit_ms = unit.median();
  unit.print();
  const Figures path = figures(result.ours.capture_to_output_ms), path_before = figures(result.before.capture_to_output_ms);
  print_stage("ours, capture to encoded", path, result.unit_ms);
  print_stage("ours as before, capture to encoded", path_before, result.unit_ms);

  result.pipeline = run_pipeline_thread(server.display(), fps, seconds);
  const double floor_ms = unchanging_picture_cpu_ms(server, width, height, fps);
  const double reference_cpu_per_second = result.reference.cpu_ms / 1000 / result.reference.seconds;
  std::printf("  libx264 alone on an unchanging picture: %.2f CPU-ms a picture = %.3f s/s at %u fps = %.2f of the "
              "reference's CPU\n",
              floor_ms, floor_ms * fps / 1000, fps, floor_ms * fps / 1000 / reference_cpu_per_second);

  const double quality_seconds = 2.5;
  {
    const Recording recording = record(server, fps, quality_seconds);
    result.ours_quality = measure_quality(recording, fps, kOurs);
    result.before_quality = measure_quality(recording, fps, kBefore);
    result.before_at_ours_rate = measure_quality(recording, fps, kBefore, Repeats::Refining,
                                                 std::uint32_t(std::max(result.ours_quality.mbit_per_second, 0.1) * 1e6));
    result.once_a_second = measure_quality(recording, fps, kOurs, Repeats::OnceASecond);
    result.at_first_target = measure_quality(recording, fps, kOurs, Repeats::Refining,
                                             session::host::BitrateController::kStartTargetBps);
  }
  result.reference_quality = reference_quality(server, width, height, int(fps), quality_seconds);
  const auto print_quality = [](const char* name, const Quality& q) {
    std::printf("  PSNR %-32s %6.2f dB (luma %6.2f) at %6.2f Mbit/s over %ld pictures\n", name, q.psnr, q.luma_psnr,
                q.mbit_per_second, q.pictures);
  };
  print_quality("ours", result.ours_quality);
  print_quality("ours as before", result.before_quality);
  print_quality("ours as before at ours' bitrate", result.before_at_ours_rate);
  std::printf("  PSNR %-32s %6.2f dB (luma %6.2f), x264's own against its input\n", "reference",
              result.reference_quality.psnr, result.reference_quality.luma_psnr);

  const encoder::EncoderConfig config = encoder::derive_encoder_config(width, height, fps, encoder::VideoQuality::Balanced,
                                                                       encoder::EncoderKind::Software);
  const auto print_still = [](const char* name, const Quality& q, double target_bps) {
    char reached[48] = "not within 3 s";
    if (q.reached_50_db_ms) std::snprintf(reached, sizeof reached, "after %.0f ms", *q.reached_50_db_ms);
    std::printf("  still 3 s after the last change, %-26s %6.2f dB (average %6.2f), 50 dB %s; %3d repeats, %4.0f "
                "CPU-ms in all, busiest second %5.2f Mbit of a %.2f Mbit/s target, the largest %5.1f kB = %3.0f ms of it\n",
                name, q.still_psnr, q.psnr, reached, q.repeats, q.repeats_cpu_ms, q.busiest_second_mbit,
                target_bps / 1e6, q.largest_repeat_kb, q.largest_repeat_kb * 8e3 / target_bps * 1e3);
  };
  print_still("ours", result.ours_quality, config.bitrate_bps);
  print_still("ours at a session's first", result.at_first_target, session::host::BitrateController::kStartTargetBps);
  print_still("once a second as before", result.once_a_second, config.bitrate_bps);
  std::printf("  target bitrate %.2f Mbit/s; x264 settings, ours: %s\n", config.bitrate_bps / 1e6,
              [&] {
                auto h264 = std::move(*encoder::create_software_encoder(config, Clock::now()));
                encoder::Nv12Picture grey{config.width, config.height,
                                          std::vector<std::uint8_t>(std::size_t(config.width) * config.height, 128),
                                          std::vector<std::uint8_t>(std::size_t(config.width) * config.height / 2, 128)};
                auto out = h264->encode(grey, Clock::now(), true);
                return out && !out->empty() ? x264_options(out->front().data) : std::string();
              }().c_str());
  std::printf("  x264 settings, reference: %s\n", reference_x264_options(server, width, height, int(fps)).c_str());
  return result;
}

void print_summary(const std::vector<CaseFigures>& cases) {
  std::printf("\nSummary (CPU in CPU-seconds per second of this process, every thread; the X server apart)\n");
  std::printf("%-44s %8s %8s %8s %6s | %7s %7s %7s | %6s %6s %6s | %6s %6s | %6s %6s %6s %6s | %6s %6s\n", "picture",
              "ours", "before", "ref", "ratio", "Mb/s", "before", "ref", "pipe", "ours", "ref", "med/u", "p95ms", "PSNR",
              "before", "b@rate", "ref", "still", "1/s");
  for (const CaseFigures& c : cases) {
    const double ref_cpu = c.reference.cpu_ms / 1000 / c.reference.seconds;
    const double ref_mbit = c.reference.bytes * 8 / 1e6 / c.reference.seconds;
    std::printf("%-44s %8.3f %8.3f %8.3f %6.2f | %7.2f %7.2f %7.2f | %6.1f %6.1f %6.1f | %6.2f %6.2f | %6.2f %6.2f %6.2f %6.2f | %6.2f %6.2f\n",
                c.name.c_str(), c.ours.cpu_per_second(), c.before.cpu_per_second(), ref_cpu,
                c.ours.cpu_per_second() / ref_cpu, c.ours.mbit_per_second(), c.before.mbit_per_second(), ref_mbit,
                c.pipeline.frames_per_second, double(c.ours.frames) / c.ours.seconds,
                double(c.reference.frames) / c.reference.seconds,
                figures(c.ours.capture_to_output_ms).median_ms / c.unit_ms, figures(c.ours.capture_to_output_ms).p95_ms,
                c.ours_quality.psnr, c.before_quality.psnr, c.before_at_ours_rate.psnr, c.reference_quality.psnr,
                c.ours_quality.still_psnr, c.once_a_second.still_psnr);
  }
  std::printf("ratio: ours / reference CPU per second. pipe: frames/s of the pipeline thread; ours, ref: frames/s of\n"
              "the sustained runs. med/u: ours' capture-to-encoded median over the unit. PSNR in dB: ours, ours as\n"
              "before at the same target, ours as before at ours' bitrate, the reference (x264's own); still: ours 3 s after\n"
              "the last change, 1/s: the same with the last picture repeated once a second.\n");
  for (const CaseFigures& c : cases) {
    const double ref_per_frame = c.reference.cpu_ms / double(std::max(c.reference.frames, 1L));
    std::printf("%-44s CPU per frame ours %.2f ms, reference %.2f ms, ratio %.2f\n", c.name.c_str(),
                c.ours.cpu_per_frame(), ref_per_frame, c.ours.cpu_per_frame() / ref_per_frame);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 4.0;
  bool with_1440 = false;
  std::optional<Load> load = Load::parse("none");
  std::vector<std::string> chosen = {"scroll", "bands", "counter", "terminal", "still"};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--seconds=", 0) == 0) {
      seconds = std::atof(arg.c_str() + 10);
    } else if (arg.rfind("--load=", 0) == 0) {
      load = Load::parse(arg.substr(7));
    } else if (arg == "--1440") {
      with_1440 = true;
    } else if (arg.rfind("--pictures=", 0) == 0) {
      chosen.clear();
      std::istringstream list(arg.substr(11));
      for (std::string name; std::getline(list, name, ',');) chosen.push_back(name);
    } else {
      load.reset();
    }
    if (!load || seconds <= 0) {
      std::fprintf(stderr, "usage: %s [--seconds=S] [--load=none|spin|compile[:N]] [--1440] [--pictures=scroll,bands,counter,terminal,still]\n", argv[0]);
      return 2;
    }
  }
  const std::map<std::string, Picture> pictures{{"scroll", Picture::ScrollingPage}, {"bands", Picture::BandsAndBlocks},
                                                {"counter", Picture::Counter}, {"terminal", Picture::Terminal},
                                                {"still", Picture::StillDesktop}};
  av_log_set_level(AV_LOG_ERROR);  // x264's statistics at each close would bury the figures
  load->start();
  std::printf("capture_encode: %.1f s runs, %s, %ld cores, load average %s\n", seconds, load->describe().c_str(),
              sysconf(_SC_NPROCESSORS_ONLN), load_average().c_str());
  std::vector<CaseFigures> cases;
  for (const std::string& name : chosen) {
    const auto picture = pictures.find(name);
    if (picture == pictures.end()) {
      std::fprintf(stderr, "unknown picture %s\n", name.c_str());
      return 2;
    }
    cases.push_back(run_case(1920, 1080, 60, seconds, picture->second));
    if (with_1440 && (picture->second == Picture::ScrollingPage || picture->second == Picture::BandsAndBlocks))
      cases.push_back(run_case(2560, 1440, 30, seconds, picture->second));
  }
  print_summary(cases);
  std::printf("\nload average at the end %s\n", load_average().c_str());
  return 0;
}
