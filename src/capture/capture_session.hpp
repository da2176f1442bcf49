#pragma once
// Capture of one monitor, at most at a given frame rate. A capture thread of its own grabs the
// monitor as soon as its picture or the cursor over it changed (and once at the start, even on a
// still screen), and publishes each picture in the latest-frame slot. A size change shows only as
// the size of the next frame; a monitor that goes away closes the slot without a reason.

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/error.hpp"
#include "capture/device.hpp"
#include "capture/display.hpp"
#include "capture/frame_slot.hpp"

namespace ovindra::capture {

class CaptureSession {
 public:
  static Result<std::unique_ptr<CaptureSession>> start(const CaptureDevice& device, const Monitor& monitor,
                                                       std::uint32_t fps);
  // Stops the capture thread and closes the slot with "capture stopped".
  virtual ~CaptureSession() = default;

  FrameWait wait_frame(std::uint64_t last_seq, std::chrono::nanoseconds timeout) {
    return slot_->wait(last_seq, timeout);
  }
  // Frames published since the start; read without a lock.
  std::uint64_t published() const { return slot_->published(); }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 protected:
  CaptureSession(std::uint32_t width, std::uint32_t height)
      : slot_(std::make_shared<FrameSlot>()), width_(width), height_(height) {}

  std::shared_ptr<FrameSlot> slot_;

 private:
  std::uint32_t width_;
  std::uint32_t height_;
};

}  // namespace ovindra::capture
