#pragma once
// H.264 through FFmpeg's libavcodec: libx264 in software, h264_vaapi and h264_nvenc in hardware.

#include <deque>
#include <memory>
#include <utility>

#include "encoder/h264_encoder.hpp"

struct AVCodecContext;
struct AVFrame;
struct AVBufferRef;
struct AVPacket;

namespace ovindra::encoder::ffmpeg {

class FfmpegEncoder final : public H264Encoder {
 public:
  // `codec` an FFmpeg encoder name; `device` the VA-API render node for h264_vaapi. The tuning
  // applies to libx264.
  static Result<std::unique_ptr<FfmpegEncoder>> open(const std::string& codec, const std::string& device,
                                                     const EncoderConfig& config, Clock::time_point start,
                                                     SoftwareTuning tuning = {});
  ~FfmpegEncoder() override;

  Result<std::vector<EncodedFrame>> encode(const Nv12Picture& picture, Clock::time_point capture_time,
                                           bool force_key_frame) override;
  Result<std::vector<EncodedFrame>> poll_output() override;
  void set_bitrate(std::uint32_t bps) override;
  int threads() const override;
  std::optional<int> quality_floor_qp() const override { return quality_floor_qp_; }

 private:
  FfmpegEncoder(EncoderConfig config, EncoderDescription description, Clock::time_point start)
      : H264Encoder(config, std::move(description)), start_(start) {}
  Result<void> send(AVFrame* frame, std::vector<EncodedFrame>& out);
  Result<void> drain(std::vector<EncodedFrame>& out);
  EncodedFrame to_encoded_frame(const AVPacket& packet);
  std::optional<Clock::time_point> take_capture_time(std::int64_t pts);

  Clock::time_point start_;
  AVCodecContext* context_ = nullptr;
  AVBufferRef* hardware_device_ = nullptr;
  AVFrame* frame_ = nullptr;     // wraps the caller's NV12 planes
  AVFrame* uploaded_ = nullptr;  // the same picture in GPU memory (VA-API)
  AVPacket* packet_ = nullptr;
  bool changes_bitrate_ = false;
  std::optional<int> quality_floor_qp_;
  std::int64_t last_pts_ = -1;
  std::vector<std::uint8_t> sequence_header_;  // SPS and PPS, each with a start code
  std::deque<std::pair<std::int64_t, Clock::time_point>> pending_inputs_;
};

}  // namespace ovindra::encoder::ffmpeg
