/*
 * Keeps a small pool of picture buffers and fills them from the root window, through shared memory
 * where that works and through the socket otherwise. `take` hands out a free buffer or makes one,
 * `grab` fills it, and frames keep the pixels alive through the reference that `hold` returns.
 * That same reference count tells the pool when a buffer may be written again. The pixels and the
 * X image have separate lifetimes, so a frame can outlast its `GrabBuffer`.
 */
#include "capture/x11/grab_buffers.hpp"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "utils/logging/log.hpp"

namespace ovindra::capture::x11 {
namespace {

namespace logging = utils::logging;
constexpr std::string_view kLog = "ovindra_lib::capture::x11";

}  // namespace

PixelMemory::~PixelMemory() {
  if (data == nullptr) return;
  if (shared)
    ::shmdt(data);
  else
    std::free(data);
}

GrabBuffer::~GrabBuffer() {
  // On a lost connection no Xlib request may be made, so the detach is skipped. Our own mapping is
  // not touched here: it goes with the last reference to `memory_`.
  if (attached_ && !connection_->lost()) XShmDetach(connection_->display(), &segment_);
  if (image_ != nullptr) {
    image_->data = nullptr;  // the pixels belong to PixelMemory, which may outlive this buffer
    XDestroyImage(image_);
  }
}

bool GrabBuffer::in_use() const {
  // One reference is the buffer's own; a higher count means that someone still has a copy from
  // `hold`.
  if (memory_.use_count() > 1) return true;
  // Pairs with the release in the last holder's reference drop: its reads happen before our writes.
  std::atomic_thread_fence(std::memory_order_acquire);
  return false;
}

Result<void> GrabBuffer::grab(int x, int y) {
  Display* display = connection_->display();
  const bool done = attached_ ? XShmGetImage(display, connection_->root(), image_, x, y, AllPlanes) != 0
                              : XGetSubImage(display, connection_->root(), x, y, width_, height_, AllPlanes, ZPixmap,
                                             image_, 0, 0) != nullptr;
  // Both grab calls wait for the server's reply, so an error they caused is already recorded and
  // no extra XSync is needed.
  auto error = connection_->take_error("grab the screen");
  if (error) return unexpected(std::move(*error));
  if (!done) return unexpected(base::AppError::platform("grab the screen: the X server sent no picture"));
  return {};
}

GrabPool::GrabPool(Connection& connection)
    : connection_(&connection), use_shm_(XShmQueryExtension(connection.display()) != 0) {}

// The returned pointer stays owned by the pool. It survives growth of the vector, but a later call
// with another size destroys the buffer if nobody holds its pixels.
Result<GrabBuffer*> GrabPool::take(std::uint32_t width, std::uint32_t height) {
  // Buffers of another size are of no further use once nobody holds them.
  std::erase_if(buffers_, [&](const std::unique_ptr<GrabBuffer>& b) {
    return (b->width() != width || b->height() != height) && !b->in_use();
  });
  for (auto& buffer : buffers_)
    if (buffer->width() == width && buffer->height() == height && !buffer->in_use()) return buffer.get();
  // A full pool is a success with a null pointer, not an error. Held buffers of an old size count
  // too: after a resize, three of them make this return null until one is released.
  if (buffers_.size() >= kCapacity) return static_cast<GrabBuffer*>(nullptr);
  buffers_.push_back(OVINDRA_TRY(make(width, height)));
  return buffers_.back().get();
}

Result<std::unique_ptr<GrabBuffer>> GrabPool::make(std::uint32_t width, std::uint32_t height) {
  std::unique_ptr<GrabBuffer> buffer(new GrabBuffer(*connection_, width, height));
  if (use_shm_) {
    auto attached = attach_shared(*buffer);
    if (attached) return buffer;
    logging::warn(kLog, "shared memory with the X server failed; grabbing through the socket",
               {{"error", attached.error().text()}});
    // The pool stays on plain memory from here on, so a failed attach is not retried for each
    // buffer.
    use_shm_ = false;
    // Starts from a fresh buffer, because the failed attempt may have left an image or a mapped
    // segment in the old one.
    buffer.reset(new GrabBuffer(*connection_, width, height));
  }
  OVINDRA_TRY(make_plain(*buffer));
  return buffer;
}

Result<void> GrabPool::attach_shared(GrabBuffer& buffer) {
  Display* display = connection_->display();
  const int screen = DefaultScreen(display);
  buffer.image_ = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                  nullptr, &buffer.segment_, buffer.width_, buffer.height_);
  if (buffer.image_ == nullptr) return unexpected(base::AppError::platform("XShmCreateImage failed"));
  // The image is created first, without data, because Xlib decides the row length. At 1920x1080
  // with 7680 bytes per line this is 8294400 bytes.
  const std::size_t size = static_cast<std::size_t>(buffer.image_->bytes_per_line) * buffer.height_;
  const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return unexpected(base::AppError::platform("shmget: " + base::errno_text(errno)));
  void* address = ::shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    // Saved before `shmctl`, which may overwrite errno.
    const int error = errno;
    ::shmctl(id, IPC_RMID, nullptr);
    return unexpected(base::AppError::platform("shmat: " + base::errno_text(error)));
  }
  // `PixelMemory` takes the mapping over at once, so every later failure unmaps it when the buffer
  // is destroyed.
  buffer.memory_ = std::make_shared<PixelMemory>();
  buffer.memory_->data = static_cast<std::uint8_t*>(address);
  buffer.memory_->size = size;
  buffer.memory_->shared = true;
  buffer.segment_.shmid = id;
  buffer.segment_.shmaddr = buffer.image_->data = static_cast<char*>(address);
  buffer.segment_.readOnly = False;
  XShmAttach(display, &buffer.segment_);
  // XShmAttach only queues a request. The round trip brings back any refusal and makes sure the
  // server has dealt with the attach before the segment is marked for removal.
  auto attached = connection_->check("attach shared memory");
  // Marked for removal at once: the segment goes when the last of the server and us detaches.
  ::shmctl(id, IPC_RMID, nullptr);
  if (!attached) return unexpected(std::move(attached).error());
  // Set only after the server accepted, so the destructor never detaches a segment the server does
  // not have.
  buffer.attached_ = true;
  return {};
}

Result<void> GrabPool::make_plain(GrabBuffer& buffer) {
  Display* display = connection_->display();
  const int screen = DefaultScreen(display);
  const std::size_t stride = static_cast<std::size_t>(buffer.width_) * 4;
  buffer.memory_ = std::make_shared<PixelMemory>();
  buffer.memory_->size = stride * buffer.height_;
  // `aligned_alloc` gets a size rounded up to a multiple of 64: 400 bytes become 448. `size` keeps
  // the unrounded value.
  buffer.memory_->data = static_cast<std::uint8_t*>(std::aligned_alloc(64, (buffer.memory_->size + 63) / 64 * 64));
  if (buffer.memory_->data == nullptr) return unexpected(base::AppError::platform("out of memory for a screen picture"));
  buffer.image_ = XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, 0,
                               reinterpret_cast<char*>(buffer.memory_->data), buffer.width_, buffer.height_, 32,
                               static_cast<int>(stride));
  if (buffer.image_ == nullptr) return unexpected(base::AppError::platform("XCreateImage failed"));
  return {};
}

}  // namespace ovindra::capture::x11
