#pragma once
// The picture quality of an encoded stream: each access unit decoded with FFmpeg's H.264 decoder
// and compared with the NV12 picture it was made from, as PSNR over all frames (from the summed
// squared errors, luma and both chroma planes together, as x264 reports its "Global" figure) and
// of each picture alone.

#include <cstdint>
#include <optional>
#include <span>

#include "encoder/nv12.hpp"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace ovindra::test {

class StreamQuality {
 public:
  StreamQuality();
  ~StreamQuality();
  StreamQuality(const StreamQuality&) = delete;
  StreamQuality& operator=(const StreamQuality&) = delete;

  // One access unit of one-in-one-out low-delay H.264, and the picture it encodes. The PSNR of
  // that picture alone; none when it did not decode to a picture of the source's size.
  std::optional<double> add(std::span<const std::uint8_t> access_unit, const encoder::Nv12Picture& source);
  double psnr() const;       // every plane
  double luma_psnr() const;  // Y alone
  long pictures() const { return pictures_; }

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  double luma_error_ = 0, chroma_error_ = 0;
  double luma_samples_ = 0, chroma_samples_ = 0;
  long pictures_ = 0;
};

}  // namespace ovindra::test
