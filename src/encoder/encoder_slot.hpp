#pragma once
// A pipeline's encoder state, and the step that turns one captured frame into encoder input:
// an encoder (and converter) of the right size is made first when there is none or the captured
// size changed, hardware first, then the picture is converted and encoded. What comes out waits in
// the slot until the pipeline's output step takes it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "capture/device.hpp"
#include "capture/frame.hpp"
#include "encoder/config.hpp"
#include "encoder/encoder_threads.hpp"
#include "encoder/h264_encoder.hpp"
#include "encoder/nv12_converter.hpp"

namespace ovindra::encoder {

struct EncoderSlot {
  // Present together or not at all.
  std::unique_ptr<Nv12Converter> converter;
  std::unique_ptr<H264Encoder> encoder;
  std::vector<EncodedFrame> pending;  // produced, not yet handed on
  std::uint32_t source_width = 0;     // the captured size the two were made for
  std::uint32_t source_height = 0;
  // False for every new encoder; the output step sets it once it has announced the stream.
  bool stream_started = false;
  // Which hardware encoders to try; absent: those of the capture device's adapter.
  std::optional<std::vector<HardwareCandidate>> hardware_candidates;
  // The software encoder's; with threads 0 the measured cost moves them while it runs.
  SoftwareTuning software_tuning;
  // Convert only the rows that changed since the last picture (else every picture whole).
  bool convert_changed_rows = true;
  // The running software encoder's thread choice, when it is the measured cost's to make.
  std::optional<EncoderThreads> software_threads;

  void clear();
};

// Until the stream of the current encoder has started, every picture is a key frame. A software
// encoder that needs more or fewer threads is made again with the same settings: its stream goes
// on with a key frame and the same parameter sets.
// OVINDRA_FORCE_SOFTWARE_ENCODER=1 (exactly) skips the hardware encoders; read at every making.
Result<void> encode_captured(EncoderSlot& slot, const capture::CapturedFrame& frame,
                             std::chrono::steady_clock::time_point capture_time, bool key_requested, std::uint32_t fps,
                             VideoQuality quality, const capture::CaptureDevice& device,
                             std::chrono::steady_clock::time_point pipeline_start);

}  // namespace ovindra::encoder
