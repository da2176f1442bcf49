// Capture of one XRandR monitor: a thread of its own sleeps until the X server reports a change
// (XDamage, the pointer's raw motion through XInput 2, a new cursor image, a monitor change) and
// then grabs the monitor's rectangle of the root window, at once or as soon as the frame rate
// allows (grab_timing.hpp), when the change touched it (and once at the start). Each frame says
// which rows changed since the one before, from the damage and the pointer's old and new places.

#include "capture/capture_session.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "base/clock.hpp"
#include "capture/grab_timing.hpp"
#include "capture/x11/connection.hpp"
#include "capture/x11/cursor.hpp"
#include "capture/x11/grab_buffers.hpp"
#include "capture/x11/monitors.hpp"
#include "utils/logging/log.hpp"
#include "utils/short_slices.hpp"

namespace ovindra::capture {
namespace {

namespace logging = utils::logging;
constexpr std::string_view kLog = "ovindra_lib::capture::x11";
using Clock = std::chrono::steady_clock;

struct Rect {
  int x, y, width, height;
  bool overlaps(const Rect& other) const {
    return x < other.x + other.width && other.x < x + width && y < other.y + other.height && other.y < y + height;
  }
};

// Where the pointer is and which image it shows.
struct CursorPlace {
  bool visible = false;
  int x = 0;
  int y = 0;
  std::uint64_t image = 0;
  bool operator==(const CursorPlace&) const = default;
};

class X11CaptureSession final : public CaptureSession {
 public:
  X11CaptureSession(std::shared_ptr<x11::Connection> connection, const Monitor& monitor, std::uint32_t fps)
      : CaptureSession(monitor.width, monitor.height),
        connection_(std::move(connection)),
        monitor_(monitor),
        interval_(std::chrono::nanoseconds(1'000'000'000) / std::max<std::uint32_t>(fps, 1)) {}

  ~X11CaptureSession() override {
    stop_.store(true);
    if (wake_fd_ >= 0) {
      const std::uint64_t one = 1;
      (void)::write(wake_fd_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    release_x_resources();
    if (wake_fd_ >= 0) ::close(wake_fd_);
    slot_->close("capture stopped");
    logging::info(kLog, "screen capture stopped");
  }

  Result<void> prepare();
  void start_thread() {
    thread_ = std::thread([this] { run(); });
  }

 private:
  void select_pointer_motion();
  void run();
  void wait_for_events(std::optional<Clock::time_point> deadline);
  void handle_events(GrabTiming& timing);
  bool follow_monitor();
  bool damage_touches_monitor();
  CursorPlace place_cursor();
  bool cursor_touches_monitor(const CursorPlace& place) const;
  bool grab_and_publish(const CursorPlace& cursor);
  void report_failure(const base::AppError& error);
  void release_x_resources();
  void mark_rows(const Rect& screen_rect);
  void mark_cursor_rows(const CursorPlace& place);
  Rect cursor_rect(const CursorPlace& place) const {
    return {place.x - cursor_.hot_x, place.y - cursor_.hot_y, cursor_.width, cursor_.height};
  }
  Rect monitor_rect() const {
    return {monitor_.x, monitor_.y, static_cast<int>(monitor_.width), static_cast<int>(monitor_.height)};
  }

  std::shared_ptr<x11::Connection> connection_;
  Monitor monitor_;
  std::chrono::nanoseconds interval_;
  std::atomic<bool> stop_{false};
  int wake_fd_ = -1;
  std::thread thread_;

  int randr_events_ = -1;
  int damage_events_ = -1;
  int fixes_events_ = -1;
  int input_opcode_ = -1;
  Damage damage_ = 0;
  XserverRegion damaged_ = 0;
  std::unique_ptr<x11::GrabPool> pool_;

  // Used by the capture thread only.
  bool damage_pending_ = false;
  // The first damage since the last grab, for the frame timeline.
  std::optional<Clock::time_point> damage_seen_at_;
  bool monitors_changed_ = false;
  bool cursor_changed_ = true;
  x11::CursorImage cursor_;
  std::uint64_t cursor_images_ = 0;
  std::uint64_t copied_ = 0;
  bool failing_ = false;
  // What changed since the last published picture; every row until the first one.
  bool all_rows_changed_ = true;
  std::vector<RowSpan> changed_rows_;
  std::optional<Rect> drawn_cursor_;  // on the screen, where the last published picture shows the pointer
};

Result<void> X11CaptureSession::prepare() {
  Display* display = connection_->display();
  const Window root = connection_->root();
  int error_base = 0;
  if (XRRQueryExtension(display, &randr_events_, &error_base))
    XRRSelectInput(display, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  else
    randr_events_ = -1;
  int major = 0, minor = 0;
  if (XFixesQueryExtension(display, &fixes_events_, &error_base) && XFixesQueryVersion(display, &major, &minor) &&
      major >= 2) {
    XFixesSelectCursorInput(display, root, XFixesDisplayCursorNotifyMask);
    damaged_ = XFixesCreateRegion(display, nullptr, 0);
  } else {
    fixes_events_ = -1;
  }
  // XDamage is what tells of a change; a still screen then costs nothing. (Without it only the
  // pointer and the monitors make new pictures: every X server of a desktop has it.)
  if (XDamageQueryExtension(display, &damage_events_, &error_base))
    damage_ = XDamageCreate(display, root, XDamageReportNonEmpty);
  else
    damage_events_ = -1;
  select_pointer_motion();
  pool_ = std::make_unique<x11::GrabPool>(*connection_);
  OVINDRA_TRY(connection_->check("start the screen capture"));
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return unexpected(base::AppError::platform("eventfd: " + base::errno_text(errno)));
  return {};
}

void X11CaptureSession::release_x_resources() {
  pool_.reset();
  if (connection_->lost()) return;
  Display* display = connection_->display();
  if (damage_ != 0) XDamageDestroy(display, damage_);
  if (damaged_ != 0) XFixesDestroyRegion(display, damaged_);
  XSync(display, False);
  (void)connection_->take_error("");
}

// The pointer's moves have no event of their own; raw motion comes with every move a device or
// XTest makes, also while another client grabs the pointer (XInput 2.1).
void X11CaptureSession::select_pointer_motion() {
  Display* display = connection_->display();
  int event_base = 0, error_base = 0, major = 2, minor = 2;
  if (!XQueryExtension(display, "XInputExtension", &input_opcode_, &event_base, &error_base) ||
      XIQueryVersion(display, &major, &minor) != Success) {
    input_opcode_ = -1;
    logging::info(kLog, "no XInput 2: a move of the pointer alone shows with the next change");
    return;
  }
  unsigned char bits[XIMaskLen(XI_RawMotion)] = {};
  XISetMask(bits, XI_RawMotion);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(display, connection_->root(), &mask, 1);
}

void X11CaptureSession::run() {
  pthread_setname_np(pthread_self(), "ovindra-capture");
  utils::run_in_short_slices();  // a change that waits for a core is a late picture
  GrabTiming timing(interval_);
  timing.changed(Clock::now());  // the first picture comes even when nothing changes
  bool need_grab = true;
  CursorPlace drawn;
  while (!stop_.load()) {
    wait_for_events(timing.due());
    if (stop_.load()) break;
    handle_events(timing);
    if (connection_->lost()) {
      logging::warn(kLog, "lost the connection to the X server");
      slot_->close("lost the connection to the X server");
      break;
    }
    const auto now = Clock::now();
    if (const auto due = timing.due(); !due || now < *due) continue;
    timing.looked(now);
    if (monitors_changed_) {
      monitors_changed_ = false;
      if (!follow_monitor()) break;
      need_grab = true;
      all_rows_changed_ = true;
    }
    if (damage_pending_) {
      damage_pending_ = false;
      need_grab = damage_touches_monitor() || need_grab;
    }
    const CursorPlace cursor = place_cursor();
    if (cursor != drawn && (cursor_touches_monitor(cursor) || cursor_touches_monitor(drawn))) {
      need_grab = true;
      if (drawn_cursor_) mark_rows(*drawn_cursor_);
      mark_cursor_rows(cursor);
    }
    if (need_grab && grab_and_publish(cursor)) {
      need_grab = false;
      drawn = cursor;
    }
    if (need_grab) timing.changed(now);  // the grab failed: again when the frame rate allows
  }
  pool_.reset();  // the X side of the buffers goes on the thread that used them
}

// Returns when the X server sent something, at `deadline` (none: no other reason) or on the stop.
void X11CaptureSession::wait_for_events(std::optional<Clock::time_point> deadline) {
  if (connection_->lost()) return;
  Display* display = connection_->display();
  XFlush(display);
  if (connection_->lost() || XEventsQueued(display, QueuedAlready) > 0) return;
  timespec timeout{};
  if (deadline) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now()).count();
    if (ns <= 0) return;
    timeout = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  }
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  if (::ppoll(fds, 2, deadline ? &timeout : nullptr, nullptr) <= 0) return;
  if (fds[0].revents != 0) XEventsQueued(display, QueuedAfterReading);  // reads, or marks the connection lost
}

void X11CaptureSession::handle_events(GrabTiming& timing) {
  Display* display = connection_->display();
  while (!connection_->lost() && XEventsQueued(display, QueuedAfterReading) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (damage_events_ >= 0 && event.type == damage_events_ + XDamageNotify) {
      damage_pending_ = true;
      if (!damage_seen_at_) damage_seen_at_ = Clock::now();
    } else if (randr_events_ >= 0 && event.type == randr_events_ + RRScreenChangeNotify) {
      XRRUpdateConfiguration(&event);
      monitors_changed_ = true;
    } else if (randr_events_ >= 0 && event.type == randr_events_ + RRNotify) {
      monitors_changed_ = true;
    } else if (fixes_events_ >= 0 && event.type == fixes_events_ + XFixesCursorNotify) {
      cursor_changed_ = true;
    } else if (event.type != GenericEvent || event.xcookie.extension != input_opcode_) {
      continue;  // nothing the capture asked for
    }
    // Any of these, raw motion (the one XInput event selected) too, may have changed the picture.
    timing.changed(Clock::now());
  }
}

// False when the monitor is gone and the capture ends.
bool X11CaptureSession::follow_monitor() {
  auto monitors = x11::query_monitors(*connection_);
  if (!monitors) {
    report_failure(monitors.error());
    return true;
  }
  for (const DisplayInfo& display : *monitors) {
    if (display.id != monitor_.id) continue;
    if (display.width != monitor_.width || display.height != monitor_.height)
      logging::info(kLog, "capture size changed",
                 {{"width", display.width}, {"height", display.height}});
    monitor_ = Monitor{display.id, display.x, display.y, display.width, display.height};
    return true;
  }
  logging::warn(kLog, "capture monitor gone (switched off or disconnected)",
             {{"monitor", monitor_.id}});
  slot_->close(std::nullopt);
  return false;
}

// The damage is taken before the grab: what is drawn in between is in this picture and is
// reported again for the next one, so no changed row is ever left out.
bool X11CaptureSession::damage_touches_monitor() {
  Display* display = connection_->display();
  if (damaged_ == 0) {
    XDamageSubtract(display, damage_, None, None);
    all_rows_changed_ = true;
    return true;
  }
  XDamageSubtract(display, damage_, None, damaged_);
  int count = 0;
  XRectangle* rects = XFixesFetchRegion(display, damaged_, &count);
  bool touches = false;
  for (int i = 0; i < count; ++i) {
    const Rect rect{rects[i].x, rects[i].y, rects[i].width, rects[i].height};
    if (!monitor_rect().overlaps(rect)) continue;
    touches = true;
    mark_rows(rect);
  }
  if (rects != nullptr) XFree(rects);
  return touches;
}

void X11CaptureSession::mark_rows(const Rect& screen_rect) {
  const int first = std::max(screen_rect.y, monitor_.y) - monitor_.y;
  const int end = std::min(screen_rect.y + screen_rect.height, monitor_.y + static_cast<int>(monitor_.height)) - monitor_.y;
  if (first < end) add_rows(changed_rows_, {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end)});
}

void X11CaptureSession::mark_cursor_rows(const CursorPlace& place) {
  if (place.visible) mark_rows(cursor_rect(place));
}

CursorPlace X11CaptureSession::place_cursor() {
  if (fixes_events_ < 0) return {};
  Display* display = connection_->display();
  if (cursor_changed_) {
    cursor_changed_ = false;
    if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
      cursor_.width = image->width;
      cursor_.height = image->height;
      cursor_.hot_x = image->xhot;
      cursor_.hot_y = image->yhot;
      cursor_.argb.resize(static_cast<std::size_t>(image->width) * image->height);
      // Xlib hands the 32-bit pixels out in longs.
      for (std::size_t i = 0; i < cursor_.argb.size(); ++i) cursor_.argb[i] = static_cast<std::uint32_t>(image->pixels[i]);
      XFree(image);
      ++cursor_images_;
    }
  }
  Window root_return = 0, child = 0;
  int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, connection_->root(), &root_return, &child, &root_x, &root_y, &window_x, &window_y, &mask))
    return {};
  return {cursor_images_ > 0, root_x, root_y, cursor_images_};
}

bool X11CaptureSession::cursor_touches_monitor(const CursorPlace& place) const {
  return place.visible && monitor_rect().overlaps(cursor_rect(place));
}

bool X11CaptureSession::grab_and_publish(const CursorPlace& cursor) {
  if (monitor_.width == 0 || monitor_.height == 0) return false;
  auto buffer = pool_->take(monitor_.width, monitor_.height);
  if (!buffer) {
    report_failure(buffer.error());
    return false;
  }
  if (*buffer == nullptr) return false;  // every picture is still held; try again soon
  x11::GrabBuffer& picture = **buffer;
  const auto grab_started_at = Clock::now();
  if (auto grabbed = picture.grab(monitor_.x, monitor_.y); !grabbed) {
    report_failure(grabbed.error());
    return false;
  }
  if (cursor.visible)
    x11::draw_cursor(picture.pixels(), picture.stride(), static_cast<int>(picture.width()),
                     static_cast<int>(picture.height()), cursor_, cursor.x - monitor_.x, cursor.y - monitor_.y);
  failing_ = false;
  const std::uint64_t previous = copied_;
  const auto grabbed_at = Clock::now();
  if (logging::enabled(logging::Level::Trace, kLog)) {
    const auto seen = damage_seen_at_.value_or(grab_started_at);
    logging::trace(kLog, "frame grabbed",
                   {{"seq", copied_ + 1},
                    {"damage_us", base::monotonic_us(seen)},
                    {"grab_us", base::monotonic_us(grab_started_at)},
                    {"grabbed_us", base::monotonic_us(grabbed_at)}});
  }
  damage_seen_at_.reset();
  slot_->publish(CapturedFrame{grabbed_at, ++copied_,
                               BgraImage{picture.pixels(), picture.stride(), picture.width(), picture.height()},
                               picture.hold(), all_rows_changed_ ? 0 : previous, std::move(changed_rows_)});
  all_rows_changed_ = false;
  changed_rows_.clear();
  drawn_cursor_ = cursor.visible ? std::optional<Rect>(cursor_rect(cursor)) : std::nullopt;
  return true;
}

// One warning per run of failures: a monitor in the middle of a mode change fails every grab.
void X11CaptureSession::report_failure(const base::AppError& error) {
  if (failing_) return;
  failing_ = true;
  logging::warn(kLog, "capture frame handling failed: " + error.text());
}

}  // namespace

Result<std::unique_ptr<CaptureSession>> CaptureSession::start(const CaptureDevice& device, const Monitor& monitor,
                                                              std::uint32_t fps) {
  auto connection = OVINDRA_TRY(x11::Connection::open(device.display_server));
  auto session = std::make_unique<X11CaptureSession>(std::move(connection), monitor, fps);
  OVINDRA_TRY(session->prepare());
  logging::info(kLog, "screen capture started",
             {{"width", monitor.width},
              {"height", monitor.height},
              {"fps", fps}});
  session->start_thread();
  return std::unique_ptr<CaptureSession>(std::move(session));
}

}  // namespace ovindra::capture
