#include "support/stream_quality.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <cstring>

namespace ovindra::test {
namespace {

double psnr_of(double error, double samples) {
  if (samples == 0) return 0;
  if (error == 0) return 100;  // identical
  return 10 * std::log10(255.0 * 255.0 * samples / error);
}

}  // namespace

StreamQuality::StreamQuality() {
  context_ = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
  context_->thread_count = 1;
  context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  avcodec_open2(context_, nullptr, nullptr);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
}

StreamQuality::~StreamQuality() {
  avcodec_free_context(&context_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
}

std::optional<double> StreamQuality::add(std::span<const std::uint8_t> access_unit, const encoder::Nv12Picture& source) {
  if (av_new_packet(packet_, static_cast<int>(access_unit.size())) < 0) return std::nullopt;
  std::memcpy(packet_->data, access_unit.data(), access_unit.size());
  const int sent = avcodec_send_packet(context_, packet_);
  av_packet_unref(packet_);
  if (sent < 0 || avcodec_receive_frame(context_, frame_) < 0) return std::nullopt;
  const int width = static_cast<int>(source.width), height = static_cast<int>(source.height);
  if (frame_->width != width || frame_->height != height || frame_->format != AV_PIX_FMT_YUV420P) {
    av_frame_unref(frame_);
    return std::nullopt;
  }
  double luma_error = 0, chroma_error = 0;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* decoded = frame_->data[0] + std::ptrdiff_t(y) * frame_->linesize[0];
    const std::uint8_t* original = source.luma.data() + std::size_t(y) * width;
    for (int x = 0; x < width; ++x) {
      const double d = double(decoded[x]) - original[x];
      luma_error += d * d;
    }
  }
  for (int y = 0; y < height / 2; ++y) {
    const std::uint8_t* u = frame_->data[1] + std::ptrdiff_t(y) * frame_->linesize[1];
    const std::uint8_t* v = frame_->data[2] + std::ptrdiff_t(y) * frame_->linesize[2];
    const std::uint8_t* original = source.chroma.data() + std::size_t(y) * width;
    for (int x = 0; x < width / 2; ++x) {
      const double du = double(u[x]) - original[2 * x], dv = double(v[x]) - original[2 * x + 1];
      chroma_error += du * du + dv * dv;
    }
  }
  const double luma_samples = double(width) * height, chroma_samples = luma_samples / 2;
  luma_error_ += luma_error;
  chroma_error_ += chroma_error;
  luma_samples_ += luma_samples;
  chroma_samples_ += chroma_samples;
  ++pictures_;
  av_frame_unref(frame_);
  return psnr_of(luma_error + chroma_error, luma_samples + chroma_samples);
}

double StreamQuality::psnr() const {
  return psnr_of(luma_error_ + chroma_error_, luma_samples_ + chroma_samples_);
}

double StreamQuality::luma_psnr() const { return psnr_of(luma_error_, luma_samples_); }

}  // namespace ovindra::test
