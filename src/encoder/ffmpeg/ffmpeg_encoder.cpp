#include "encoder/ffmpeg/ffmpeg_encoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <limits>

#include "encoder/encoder_threads.hpp"
#include "encoder/h264.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::encoder::ffmpeg {
namespace {

namespace logging = utils::logging;
constexpr std::string_view kLog = "ovindra_lib::encoder::ffmpeg";
constexpr std::size_t kPendingInputs = 64;

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return std::string(text) + " (AVERROR " + std::to_string(code) + ")";
}

base::AppError av_error(std::string_view label, int code) {
  return base::AppError::platform(std::string(label) + ": " + av_error_text(code));
}

void keep_nothing(void*, std::uint8_t*) {}  // the planes belong to the caller's picture

struct Backend {
  EncoderDescription description;
  bool changes_bitrate;
  std::vector<std::pair<const char*, const char*>> options;
};

Backend backend_for(const std::string& codec, const std::string& device) {
  if (codec == "libx264")
    // x264's strict CBR (nal-hrd=cbr) would pad every frame and refuse bitrate changes; the VBV
    // buffer of one second below keeps the rate constant enough without either.
    return {{"libx264 software encoder", false},
            true,
            {{"preset", "ultrafast"}, {"tune", "zerolatency"}, {"profile", "baseline"}, {"forced-idr", "1"}}};
  if (codec == "h264_vaapi") {
    const auto node = device.substr(device.find_last_of('/') + 1);
    return {{"VA-API H.264 encoder (" + node + ")", true},
            false,
            {{"rc_mode", "CBR"}, {"async_depth", "1"}, {"coder", "cavlc"}, {"idr_interval", "0"}}};
  }
  if (codec == "h264_nvenc")
    return {{"NVIDIA NVENC H.264 encoder", true},
            true,
            {{"preset", "p1"}, {"tune", "ull"}, {"zerolatency", "1"}, {"rc", "cbr"}, {"profile", "baseline"},
             {"forced-idr", "1"}, {"delay", "0"}}};
  return {{codec, true}, false, {}};
}

// The SPS and PPS of an access unit, each behind a four-byte start code.
std::vector<std::uint8_t> parameter_sets(std::span<const std::uint8_t> access_unit) {
  std::vector<std::uint8_t> sets;
  for (const auto& unit : h264::split_nal_units(access_unit)) {
    const int type = unit[0] & 0x1F;
    if (type != h264::kSequenceParameterSet && type != h264::kPictureParameterSet) continue;
    sets.insert(sets.end(), {0, 0, 0, 1});
    sets.insert(sets.end(), unit.begin(), unit.end());
  }
  return sets;
}

}  // namespace

Result<std::unique_ptr<FfmpegEncoder>> FfmpegEncoder::open(const std::string& codec_name, const std::string& device,
                                                           const EncoderConfig& config, Clock::time_point start,
                                                           SoftwareTuning tuning) {
  const AVCodec* codec = avcodec_find_encoder_by_name(codec_name.c_str());
  if (codec == nullptr)
    return unexpected(base::AppError::platform("the FFmpeg encoder " + codec_name + " is not available"));
  Backend backend = backend_for(codec_name, device);
  std::unique_ptr<FfmpegEncoder> encoder(new FfmpegEncoder(config, backend.description, start));
  encoder->changes_bitrate_ = backend.changes_bitrate;
  encoder->frame_ = av_frame_alloc();
  encoder->packet_ = av_packet_alloc();
  AVCodecContext* context = encoder->context_ = avcodec_alloc_context3(codec);
  if (context == nullptr || encoder->frame_ == nullptr || encoder->packet_ == nullptr)
    return unexpected(base::AppError::platform("out of memory for the encoder"));

  const int fps = static_cast<int>(std::min<std::uint32_t>(std::max<std::uint32_t>(config.fps, 1), 1000));
  context->width = static_cast<int>(config.width);
  context->height = static_cast<int>(config.height);
  context->time_base = AVRational{1, 1'000'000};
  context->framerate = AVRational{fps, 1};
  context->gop_size = static_cast<int>(std::min<std::uint32_t>(config.gop, std::numeric_limits<int>::max()));
  context->max_b_frames = 0;
  context->profile = FF_PROFILE_H264_CONSTRAINED_BASELINE;
  // A buffer of about one second: a one-frame buffer makes the rate control undershoot badly.
  context->bit_rate = config.bitrate_bps;
  context->rc_max_rate = config.bitrate_bps;
  context->rc_buffer_size = static_cast<int>(std::min<std::uint32_t>(config.bitrate_bps, std::numeric_limits<int>::max()));
  context->color_primaries = AVCOL_PRI_BT709;
  context->color_trc = AVCOL_TRC_BT709;
  context->colorspace = AVCOL_SPC_BT709;
  context->color_range = AVCOL_RANGE_MPEG;
  context->pix_fmt = AV_PIX_FMT_NV12;
  // Sliced threads, a few: left to itself x264 takes every core and is several times slower.
  const int threads = tuning.threads > 0 ? tuning.threads : EncoderThreads(config.width, config.height, config.fps).threads();
  context->thread_count = codec_name == "libx264" ? threads : 4;
  context->thread_type = FF_THREAD_SLICE;
  if (codec_name == "libx264") {
    // Without a floor of ours, x264's own lowest quantiser.
    encoder->quality_floor_qp_ = std::max(tuning.quality_floor_qp, 0);
    if (tuning.quality_floor_qp > 0) context->qmin = tuning.quality_floor_qp;
  }

  if (codec_name == "h264_vaapi") {
    int status = av_hwdevice_ctx_create(&encoder->hardware_device_, AV_HWDEVICE_TYPE_VAAPI,
                                        device.empty() ? nullptr : device.c_str(), nullptr, 0);
    if (status < 0) return unexpected(av_error("open the VA-API device", status));
    AVBufferRef* frames = av_hwframe_ctx_alloc(encoder->hardware_device_);
    if (frames == nullptr) return unexpected(base::AppError::platform("out of memory for the encoder"));
    auto* frames_context = reinterpret_cast<AVHWFramesContext*>(frames->data);
    frames_context->format = AV_PIX_FMT_VAAPI;
    frames_context->sw_format = AV_PIX_FMT_NV12;
    frames_context->width = context->width;
    frames_context->height = context->height;
    frames_context->initial_pool_size = 4;
    status = av_hwframe_ctx_init(frames);
    if (status < 0) {
      av_buffer_unref(&frames);
      return unexpected(av_error("prepare VA-API pictures", status));
    }
    context->hw_frames_ctx = frames;
    context->pix_fmt = AV_PIX_FMT_VAAPI;
    encoder->uploaded_ = av_frame_alloc();
    if (encoder->uploaded_ == nullptr) return unexpected(base::AppError::platform("out of memory for the encoder"));
  }

  AVDictionary* options = nullptr;
  for (const auto& [key, value] : backend.options) av_dict_set(&options, key, value, 0);
  const int status = avcodec_open2(context, codec, &options);
  av_dict_free(&options);
  if (status < 0) return unexpected(av_error("open " + codec_name, status));
  if (context->extradata_size > 0)
    encoder->sequence_header_ = parameter_sets({context->extradata, static_cast<std::size_t>(context->extradata_size)});
  return encoder;
}

FfmpegEncoder::~FfmpegEncoder() {
  avcodec_free_context(&context_);
  av_frame_free(&frame_);
  av_frame_free(&uploaded_);
  av_packet_free(&packet_);
  av_buffer_unref(&hardware_device_);
}

Result<std::vector<EncodedFrame>> FfmpegEncoder::encode(const Nv12Picture& picture, Clock::time_point capture_time,
                                                        bool force_key_frame) {
  if (picture.width != config_.width || picture.height != config_.height)
    return unexpected(base::AppError::internal("picture of " + std::to_string(picture.width) + "x" +
                                              std::to_string(picture.height) + " given to an encoder for " +
                                              std::to_string(config_.width) + "x" + std::to_string(config_.height)));
  const auto since_start = std::chrono::duration_cast<std::chrono::microseconds>(capture_time - start_).count();
  // Strictly rising times: a repeat of the last picture can come within the same microsecond.
  const std::int64_t pts = std::max<std::int64_t>(std::max<std::int64_t>(since_start, 0), last_pts_ + 1);

  AVFrame* frame = frame_;
  frame->format = AV_PIX_FMT_NV12;
  frame->width = static_cast<int>(picture.width);
  frame->height = static_cast<int>(picture.height);
  frame->data[0] = const_cast<std::uint8_t*>(picture.luma.data());
  frame->data[1] = const_cast<std::uint8_t*>(picture.chroma.data());
  frame->linesize[0] = frame->linesize[1] = static_cast<int>(picture.width);
  // Counted references to the caller's planes spare libavcodec a copy of the picture; every send
  // is drained before this returns, so the encoder lets go of them in time.
  frame->buf[0] = av_buffer_create(frame->data[0], static_cast<int>(picture.luma.size()), keep_nothing, nullptr, 0);
  frame->buf[1] = av_buffer_create(frame->data[1], static_cast<int>(picture.chroma.size()), keep_nothing, nullptr, 0);
  frame->pts = pts;
  frame->pict_type = force_key_frame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  frame->color_primaries = AVCOL_PRI_BT709;
  frame->color_trc = AVCOL_TRC_BT709;
  frame->colorspace = AVCOL_SPC_BT709;
  frame->color_range = AVCOL_RANGE_MPEG;
  if (frame->buf[0] == nullptr || frame->buf[1] == nullptr) {
    av_frame_unref(frame);
    return unexpected(base::AppError::platform("out of memory for the encoder"));
  }

  std::vector<EncodedFrame> out;
  if (uploaded_ != nullptr) {
    int status = av_hwframe_get_buffer(context_->hw_frames_ctx, uploaded_, 0);
    if (status >= 0) status = av_hwframe_transfer_data(uploaded_, frame, 0);
    av_frame_unref(frame);
    if (status < 0) {
      av_frame_unref(uploaded_);
      return unexpected(av_error("upload the picture", status));
    }
    uploaded_->pts = pts;
    uploaded_->pict_type = force_key_frame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    frame = uploaded_;
  }
  auto sent = send(frame, out);
  av_frame_unref(frame);
  if (!sent) return unexpected(std::move(sent).error());
  last_pts_ = pts;
  pending_inputs_.emplace_back(pts, capture_time);
  while (pending_inputs_.size() > kPendingInputs) pending_inputs_.pop_front();
  OVINDRA_TRY(drain(out));
  return out;
}

Result<void> FfmpegEncoder::send(AVFrame* frame, std::vector<EncodedFrame>& out) {
  int status = avcodec_send_frame(context_, frame);
  if (status == AVERROR(EAGAIN)) {
    // The encoder wants its finished output taken first.
    OVINDRA_TRY(drain(out));
    status = avcodec_send_frame(context_, frame);
  }
  if (status < 0) return unexpected(av_error("send the picture", status));
  return {};
}

Result<std::vector<EncodedFrame>> FfmpegEncoder::poll_output() {
  std::vector<EncodedFrame> out;
  OVINDRA_TRY(drain(out));
  return out;
}

Result<void> FfmpegEncoder::drain(std::vector<EncodedFrame>& out) {
  for (;;) {
    const int status = avcodec_receive_packet(context_, packet_);
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return {};
    if (status < 0) return unexpected(av_error("receive the access unit", status));
    out.push_back(to_encoded_frame(*packet_));
    av_packet_unref(packet_);
  }
}

EncodedFrame FfmpegEncoder::to_encoded_frame(const AVPacket& packet) {
  const std::span<const std::uint8_t> data(packet.data, static_cast<std::size_t>(packet.size));
  EncodedFrame frame;
  frame.key_frame = (packet.flags & AV_PKT_FLAG_KEY) != 0 || h264::contains_nal_type(data, h264::kIdrSlice);
  if (h264::contains_nal_type(data, h264::kSequenceParameterSet)) {
    sequence_header_ = parameter_sets(data);
  } else if (frame.key_frame) {
    // A viewer that joins at this key frame needs the parameter sets in front of it.
    frame.data = sequence_header_;
  }
  frame.data.insert(frame.data.end(), data.begin(), data.end());
  const std::int64_t pts = packet.pts == AV_NOPTS_VALUE ? 0 : packet.pts;
  frame.pts_us = pts;
  std::size_t stats_size = 0;
  if (const std::uint8_t* stats = av_packet_get_side_data(&packet, AV_PKT_DATA_QUALITY_STATS, &stats_size);
      stats != nullptr && stats_size >= 4) {
    // The quantiser in lambda units, little-endian.
    const auto quality = static_cast<std::int32_t>(std::uint32_t(stats[0]) | std::uint32_t(stats[1]) << 8 |
                                                   std::uint32_t(stats[2]) << 16 | std::uint32_t(stats[3]) << 24);
    frame.qp = quality / FF_QP2LAMBDA;
  }
  if (const auto captured = take_capture_time(pts)) {
    const auto latency = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - *captured).count();
    frame.latency_us = std::max<std::int64_t>(latency, 0);
  }
  return frame;
}

std::optional<H264Encoder::Clock::time_point> FfmpegEncoder::take_capture_time(std::int64_t pts) {
  while (!pending_inputs_.empty()) {
    const auto [time, captured] = pending_inputs_.front();
    pending_inputs_.pop_front();
    if (time == pts) return captured;
    if (time > pts) return std::nullopt;
  }
  return std::nullopt;
}

int FfmpegEncoder::threads() const { return context_->thread_count; }

void FfmpegEncoder::set_bitrate(std::uint32_t bps) {
  if (!changes_bitrate_) {
    logging::debug(kLog, "bitrate change rejected: " + description_.name + " cannot change its bitrate while running");
    return;
  }
  // libx264 and NVENC look at these before each picture and reconfigure themselves.
  context_->bit_rate = bps;
  context_->rc_max_rate = bps;
  context_->rc_buffer_size = static_cast<int>(std::min<std::uint32_t>(bps, std::numeric_limits<int>::max()));
  config_.bitrate_bps = bps;
}

}  // namespace ovindra::encoder::ffmpeg
