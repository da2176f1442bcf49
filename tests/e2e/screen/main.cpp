// What the end-to-end runs and the glass-to-glass benchmark do on an X display:
//   zelvora-e2e-screen paint <display> [--rate HZ] [--band PIXELS] [--moving 1]
//       paints the time, as a row of blocks across the top of the screen, HZ times a second, until ended,
//       and prints one JSON line per time painted ({"code":…,"doneUs":…}, done on the monotonic clock);
//       with --moving the rest of the screen shows bands that scroll with every time painted
//   zelvora-e2e-screen grab <display> [--seconds S] [--distinct N] [--timeout S]
//       grabs the screen a thousand times a second (XShm), finds the row and prints one JSON line per new time
//       shown ({"ageMs":…,"code":…,"seenUs":…}) and a summary at the end; with --distinct it ends after N new times
//   zelvora-e2e-screen probe <display>
//       prints the pointer and the keys held down as one JSON line
//   zelvora-e2e-screen fill <display>
//       makes every big top-level window cover the screen, as a window manager does for full screen
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "e2e/screen/time_code.hpp"

namespace {

using namespace ovindra::e2e;

double monotonic_s() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

long long monotonic_us() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::optional<double> option(int argc, char** argv, const char* name) {
  for (int i = 3; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atof(argv[i + 1]);
  return std::nullopt;
}

Display* open_display(const char* name) {
  Display* display = XOpenDisplay(name);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open display %s\n", name);
    std::exit(2);
  }
  return display;
}

// Bands of colour over the whole screen below the row, one step further down at every paint.
class MovingBands {
 public:
  MovingBands(Display* display, int top) : display_(display) {
    const int screen = DefaultScreen(display);
    width_ = DisplayWidth(display, screen);
    height_ = DisplayHeight(display, screen) - top;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display, screen);
    window_ = XCreateWindow(display, RootWindow(display, screen), 0, top, static_cast<unsigned>(width_),
                            static_cast<unsigned>(height_), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attributes);
    XMapWindow(display, window_);
    for (unsigned long colour : {0x2060a0ul, 0xd0a040ul, 0x40a060ul, 0x803070ul, 0xe0e0e0ul, 0x303030ul}) {
      GC gc = XCreateGC(display, window_, 0, nullptr);
      XSetForeground(display, gc, colour);
      colours_.push_back(gc);
    }
  }

  void paint() {
    offset_ = (offset_ + kStep) % (kBand * static_cast<int>(colours_.size()));
    for (int y = offset_ - kBand * static_cast<int>(colours_.size()), i = 0; y < height_; y += kBand, ++i)
      XFillRectangle(display_, window_, colours_[static_cast<std::size_t>(i) % colours_.size()], 0, y,
                     static_cast<unsigned>(width_), kBand);
  }

  Window window() const { return window_; }

 private:
  static constexpr int kBand = 45;
  static constexpr int kStep = 6;
  Display* display_;
  Window window_ = 0;
  int width_ = 0;
  int height_ = 0;
  int offset_ = 0;
  std::vector<GC> colours_;
};

int paint(Display* display, double rate, int band, bool moving) {
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen);
  std::optional<MovingBands> bands;
  if (moving) bands.emplace(display, band);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, screen);
  const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                      static_cast<unsigned>(band), 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, window);
  GC white = XCreateGC(display, window, 0, nullptr);
  GC black = XCreateGC(display, window, 0, nullptr);
  XSetForeground(display, white, WhitePixel(display, screen));
  XSetForeground(display, black, BlackPixel(display, screen));
  XSync(display, False);

  const double block = static_cast<double>(width) / kBlocks;
  timespec next{};
  ::clock_gettime(CLOCK_MONOTONIC, &next);
  const long period_ns = static_cast<long>(1e9 / rate);
  for (;;) {
    // Windows that the programs map later must not cover the row or the bands.
    if (bands) XRaiseWindow(display, bands->window());
    XRaiseWindow(display, window);
    if (bands) bands->paint();
    const std::uint32_t code = time_code_now();
    const auto blocks = blocks_of(code);
    for (int i = 0; i < kBlocks; ++i) {
      const int x = static_cast<int>(std::lround(block * i));
      const int next_x = static_cast<int>(std::lround(block * (i + 1)));
      XFillRectangle(display, window, blocks[static_cast<std::size_t>(i)] ? white : black, x, 0,
                     static_cast<unsigned>(next_x - x), static_cast<unsigned>(band));
    }
    XSync(display, False);
    std::printf("{\"code\":%u,\"doneUs\":%lld}\n", code, monotonic_us());
    std::fflush(stdout);
    next.tv_nsec += period_ns;
    while (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      ++next.tv_sec;
    }
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
}

// One shared-memory image of a rectangle of the root window.
class Grabber {
 public:
  Grabber(Display* display, int x, int y, int width, int height)
      : display_(display), x_(x), y_(y), width_(width), height_(height) {
    const int screen = DefaultScreen(display);
    image_ = XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                             ZPixmap, nullptr, &segment_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    segment_.shmid = ::shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line * height), IPC_CREAT | 0600);
    segment_.shmaddr = image_->data = static_cast<char*>(::shmat(segment_.shmid, nullptr, 0));
    segment_.readOnly = False;
    XShmAttach(display, &segment_);
    XSync(display, False);
    ::shmctl(segment_.shmid, IPC_RMID, nullptr);
  }
  ~Grabber() {
    XShmDetach(display_, &segment_);
    XDestroyImage(image_);
    ::shmdt(segment_.shmaddr);
  }
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;

  bool grab() { return XShmGetImage(display_, DefaultRootWindow(display_), image_, x_, y_, AllPlanes) != 0; }
  // The luma of one line of the last grab.
  std::span<const std::uint8_t> line(int row) {
    luma_.resize(static_cast<std::size_t>(width_));
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(image_->data + row * image_->bytes_per_line);
    for (int x = 0; x < width_; ++x) {
      const std::uint8_t* p = pixels + 4 * x;  // B, G, R, X
      luma_[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>((p[0] + 2 * p[1] + p[2]) / 4);
    }
    return luma_;
  }
  int height() const { return height_; }
  int y() const { return y_; }

 private:
  Display* display_;
  int x_, y_, width_, height_;
  XImage* image_ = nullptr;
  XShmSegmentInfo segment_{};
  std::vector<std::uint8_t> luma_;
};

struct Place {
  int y;
  int x0;
  double block;
};

// Looks for the row over the whole screen: the middle of the lines where it reads.
std::optional<Place> locate(Display* display) {
  const int screen = DefaultScreen(display);
  Grabber whole(display, 0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
  if (!whole.grab()) return std::nullopt;
  std::vector<std::pair<int, FoundRow>> hits;
  for (int y = 0; y < whole.height(); y += 2)
    if (auto found = find_in_line(whole.line(y))) hits.emplace_back(y, *found);
  if (hits.empty()) return std::nullopt;
  // The first band of neighbouring lines.
  std::size_t end = 1;
  while (end < hits.size() && hits[end].first - hits[end - 1].first <= 4) ++end;
  const auto& middle = hits[(end - 1) / 2];
  return Place{middle.first, middle.second.x0, middle.second.block};
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(std::clamp(std::ceil(p / 100.0 * values.size()) - 1.0, 0.0, values.size() - 1.0));
  return values[at];
}

int grab(Display* display, double seconds, std::optional<int> distinct, double timeout) {
  const double started = monotonic_s();
  std::optional<Place> place;
  while (!(place = locate(display))) {
    if (monotonic_s() - started > timeout) {
      std::printf("{\"error\":\"no time row on the screen within %.0f s\"}\n", timeout);
      return 1;
    }
    ::usleep(50000);
  }
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen);
  std::optional<Grabber> lines;
  lines.emplace(display, 0, place->y, width, 1);
  std::vector<double> ages;
  std::optional<std::uint32_t> last;
  long grabs = 0, misses = 0;
  const double measuring = monotonic_s();
  double last_read = measuring;
  timespec next{};
  ::clock_gettime(CLOCK_MONOTONIC, &next);
  while (monotonic_s() - measuring < seconds) {
    // A thousand grabs a second: a frame's time shown is known to within a millisecond, and the
    // grabber leaves the machine's other cores to the programs it measures.
    next.tv_nsec += 1000000;
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      ++next.tv_sec;
    }
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    if (!lines->grab()) return 2;
    // Taken after the grab: the picture was on the screen by then.
    const std::uint32_t now = time_code_now();
    const long long seen_us = monotonic_us();
    ++grabs;
    auto code = read_at(lines->line(0), place->x0, place->block);
    if (!code) {
      ++misses;
      // The picture moved or was rescaled: find the row again.
      if (monotonic_s() - last_read > 0.5) {
        if (auto again = locate(display)) {
          place = again;
          lines.emplace(display, 0, place->y, width, 1);
        }
        last_read = monotonic_s();
      }
      continue;
    }
    last_read = monotonic_s();
    if (last && *code == *last) continue;
    // A time older than the one shown before is a frame out of order; it is counted all the same.
    last = code;
    const double age = age_ms(*code, now);
    ages.push_back(age);
    std::printf("{\"ageMs\":%.1f,\"code\":%u,\"seenUs\":%lld}\n", age, *code, seen_us);
    std::fflush(stdout);
    if (distinct && static_cast<int>(ages.size()) >= *distinct) break;
  }
  const double elapsed = monotonic_s() - measuring;
  std::printf("{\"frames\":%zu,\"grabsPerSecond\":%.0f,\"unreadable\":%ld,\"p50\":%.1f,\"p95\":%.1f,\"p99\":%.1f}\n",
              ages.size(), grabs / elapsed, misses, percentile(ages, 50), percentile(ages, 95), percentile(ages, 99));
  return distinct && static_cast<int>(ages.size()) < *distinct ? 1 : 0;
}

int probe(Display* display) {
  Window root, child;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned int mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y, &mask);
  char keys[32];
  XQueryKeymap(display, keys);
  std::string held;
  for (int code = 0; code < 256; ++code)
    if ((keys[code / 8] >> (code % 8)) & 1) held += (held.empty() ? "" : ",") + std::to_string(code);
  const unsigned buttons = (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) >> 8;
  std::printf("{\"x\":%d,\"y\":%d,\"buttons\":%u,\"keys\":[%s]}\n", root_x, root_y, buttons, held.c_str());
  return 0;
}

// The displays have no window manager, so a window that asks for full screen gets none.
int fill(Display* display) {
  const int screen = DefaultScreen(display);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, RootWindow(display, screen), &root, &parent, &children, &count) == 0) return 1;
  int filled = 0;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
    if (attributes.map_state != IsViewable || attributes.override_redirect || attributes.width < 200 || attributes.height < 200) continue;
    XMoveResizeWindow(display, children[i], 0, 0, static_cast<unsigned>(DisplayWidth(display, screen)),
                      static_cast<unsigned>(DisplayHeight(display, screen)));
    ++filled;
  }
  if (children != nullptr) XFree(children);
  XSync(display, False);
  // None is fine: a program that covers the screen itself (override-redirect) needs no help.
  std::printf("{\"filled\":%d}\n", filled);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zelvora-e2e-screen paint|grab|probe|fill <display> [options]\n");
    return 2;
  }
  const std::string mode = argv[1];
  Display* display = open_display(argv[2]);
  if (mode == "paint")
    return paint(display, option(argc, argv, "--rate").value_or(60), static_cast<int>(option(argc, argv, "--band").value_or(48)),
                 option(argc, argv, "--moving").value_or(0) != 0);
  if (mode == "grab") {
    auto distinct = option(argc, argv, "--distinct");
    return grab(display, option(argc, argv, "--seconds").value_or(distinct ? 3600 : 10),
                distinct ? std::optional<int>(static_cast<int>(*distinct)) : std::nullopt,
                option(argc, argv, "--timeout").value_or(10));
  }
  if (mode == "probe") return probe(display);
  if (mode == "fill") return fill(display);
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
