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

  const EncoderConfig& config() const { return config_; }
  const EncoderDescription& description() const { return description_; }

 protected:
  H264Encoder(EncoderConfig config, EncoderDescription description)
      : config_(config), description_(std::move(description)) {}

  EncoderConfig config_;  // bitrate_bps follows accepted bitrate changes
  EncoderDescription description_;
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
                                                             H264Encoder::Clock::time_point start);

}  // namespace ovindra::encoder
