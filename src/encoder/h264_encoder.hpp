#pragma once
// One running H.264 encoder: NV12 pictures in, Annex-B access units out. Every output carries its
// presentation time, the time since its picture was captured, and whether it is a key frame; a key
// frame always carries the SPS and PPS. The stream is constrained baseline without B-frames at a
// constant bitrate, so outputs come in input order.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "encoder/config.hpp"
#include "encoder/nv12.hpp"

namespace ovindra::encoder {

struct EncodedFrame {
  std::vector<std::uint8_t> data;  // one access unit, Annex-B
  std::int64_t pts_us = 0;         // from the pipeline's start
  std::int64_t latency_us = 0;     // capture to output; 0 when the capture time is not known
  bool key_frame = false;
  std::optional<int> qp;           // the picture's quantiser, when the encoder tells
  bool operator==(const EncodedFrame&) const = default;
};

struct EncoderDescription {
  std::string name;  // shown to people ("libx264 software encoder")
  bool hardware = false;
};

class H264Encoder {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~H264Encoder() = default;

  // Gives one picture to the encoder and returns what came out meanwhile (possibly nothing).
  virtual Result<std::vector<EncodedFrame>> encode(const Nv12Picture& picture, Clock::time_point capture_time,
                                                   bool force_key_frame) = 0;
  // What the encoder finished since the last call, without giving it a picture.
  virtual Result<std::vector<EncodedFrame>> poll_output() = 0;
  // A new target for the running encoder. One that cannot change it keeps its bitrate (logged).
  virtual void set_bitrate(std::uint32_t bps) = 0;
  // The sliced threads it encodes with.
  virtual int threads() const = 0;
  // The lowest quantiser its rate control ever chooses, when it has one it knows.
  virtual std::optional<int> quality_floor_qp() const = 0;

  const EncoderConfig& config() const { return config_; }
  const EncoderDescription& description() const { return description_; }

 protected:
  H264Encoder(EncoderConfig config, EncoderDescription description)
      : config_(config), description_(std::move(description)) {}

  EncoderConfig config_;  // bitrate_bps follows accepted bitrate changes
  EncoderDescription description_;
};

// How libx264 spends its work. The quality floor stops x264 from spending the whole target bitrate
// on refining a picture that stands still: once a still part is as good as the floor allows, its
// blocks are skipped cheaply, so the cost and the bitrate follow what changes. The target stays
// the ceiling.
inline constexpr int kQualityFloorQp = 16;
struct SoftwareTuning {
  int threads = 0;                         // sliced threads; 0: as EncoderThreads chooses for the size
  int quality_floor_qp = kQualityFloorQp;  // the lowest quantiser; 0: none
};

// A hardware encoder to try: an FFmpeg encoder name and, for VA-API, the render node it opens.
struct HardwareCandidate {
  std::string codec;
  std::string device;
};
// h264_vaapi on `render_node` (when there is one), then h264_nvenc.
std::vector<HardwareCandidate> default_hardware_candidates(const std::string& render_node);

// The first candidate that opens with these settings; none when no hardware encoder is usable
// (each refusal is logged).
std::unique_ptr<H264Encoder> create_hardware_encoder(const std::vector<HardwareCandidate>& candidates,
                                                     const EncoderConfig& config, H264Encoder::Clock::time_point start);
// libx264.
Result<std::unique_ptr<H264Encoder>> create_software_encoder(const EncoderConfig& config,
                                                             H264Encoder::Clock::time_point start,
                                                             SoftwareTuning tuning = {});

}  // namespace ovindra::encoder
