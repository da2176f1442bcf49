#pragma once
// The pictures a capture grabs into: MIT-SHM segments the server writes straight into, or plain
// memory filled through the socket when shared memory is not available (another host, another IPC
// namespace). A small bounded pool: a buffer is reused only once no frame refers to it.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "capture/frame.hpp"
#include "capture/x11/connection.hpp"

namespace ovindra::capture::x11 {

// The pixels; freed when the pool and every frame have let go, on whichever thread that is.
struct PixelMemory {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  bool shared = false;  // shmat'ed, else allocated
  ~PixelMemory();
};

class GrabBuffer {
 public:
  ~GrabBuffer();  // on the capture thread: the X side of the buffer goes with it
  GrabBuffer(const GrabBuffer&) = delete;
  GrabBuffer& operator=(const GrabBuffer&) = delete;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool in_use() const;
  // Fills the buffer with the screen rectangle at (x, y) of the buffer's size.
  Result<void> grab(int x, int y);
  std::uint8_t* pixels() { return memory_->data; }
  std::size_t stride() const { return static_cast<std::size_t>(image_->bytes_per_line); }
  std::shared_ptr<const void> hold() const { return memory_; }

 private:
  friend class GrabPool;
  GrabBuffer(Connection& connection, std::uint32_t width, std::uint32_t height)
      : connection_(&connection), width_(width), height_(height) {}

  Connection* connection_;
  std::uint32_t width_;
  std::uint32_t height_;
  XImage* image_ = nullptr;
  XShmSegmentInfo segment_{};
  bool attached_ = false;
  std::shared_ptr<PixelMemory> memory_;
};

class GrabPool {
 public:
  explicit GrabPool(Connection& connection);
  // A buffer of this size that no frame holds; none when all are held (the caller tries again later).
  Result<GrabBuffer*> take(std::uint32_t width, std::uint32_t height);
  bool uses_shared_memory() const { return use_shm_; }

 private:
  Result<std::unique_ptr<GrabBuffer>> make(std::uint32_t width, std::uint32_t height);
  Result<void> attach_shared(GrabBuffer& buffer);
  Result<void> make_plain(GrabBuffer& buffer);

  static constexpr std::size_t kCapacity = 3;  // one being filled, one in the slot, one being encoded
  Connection* connection_;
  bool use_shm_;
  std::vector<std::unique_ptr<GrabBuffer>> buffers_;
};

}  // namespace ovindra::capture::x11
