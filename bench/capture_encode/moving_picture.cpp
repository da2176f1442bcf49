#include "moving_picture.hpp"

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

namespace ovindra::bench {
namespace {

constexpr auto kFrame = std::chrono::nanoseconds(1'000'000'000 / 60);

// A tall page of text lines and pictures, drawn once; the window shows a part of it.
Pixmap draw_page(Display* d, GC gc, int width, int height) {
  const Window root = DefaultRootWindow(d);
  const Pixmap page = XCreatePixmap(d, root, width, height, DefaultDepth(d, DefaultScreen(d)));
  XSetForeground(d, gc, 0xffffff);
  XFillRectangle(d, page, gc, 0, 0, width, height);
  std::mt19937 random(7);
  static const char kWords[] = "the quick brown fox jumps over a lazy dog while capture encodes every frame ";
  for (int y = 16; y < height; y += 18) {
    if (random() % 9 == 0) {  // a picture: narrow stripes of changing colour
      const int picture_height = 90 + static_cast<int>(random() % 60);
      for (int x = 24; x < width / 2; x += 3) {
        XSetForeground(d, gc, (random() & 0x7f7f7f) + 0x303030);
        XFillRectangle(d, page, gc, x, y, 3, picture_height);
      }
      y += picture_height;
      continue;
    }
    XSetForeground(d, gc, random() % 5 == 0 ? 0x1a4fa0 : 0x202020);
    for (int x = 24; x < width - 80;) {
      const int length = 2 + static_cast<int>(random() % 10);
      const int from = static_cast<int>(random() % (sizeof kWords - 12));
      XDrawString(d, page, gc, x, y, kWords + from, length);
      x += (length + 1) * 6;
    }
  }
  return page;
}

[[noreturn]] void paint_scrolling_page(Display* d, int width, int height) {
  const Window root = DefaultRootWindow(d);
  GC gc = XCreateGC(d, root, 0, nullptr);
  XSetForeground(d, gc, 0x2f6f73);  // the desktop
  XFillRectangle(d, root, gc, 0, 0, width, height);
  const int x = width / 8, y = height / 12, window_width = width * 3 / 4, window_height = height * 5 / 6;
  XSetForeground(d, gc, 0xd0d0d0);  // the title bar
  XFillRectangle(d, root, gc, x, y, window_width, 28);
  const int view_y = y + 28, view_height = window_height - 28, page_height = 3 * height;
  const Pixmap page = draw_page(d, gc, window_width, page_height);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto frame = (std::chrono::steady_clock::now() - start) / kFrame;
    const int offset = static_cast<int>(frame * 4 % page_height);
    const int first = std::min(view_height, page_height - offset);
    XCopyArea(d, page, root, gc, 0, offset, window_width, first, x, view_y);
    if (first < view_height) XCopyArea(d, page, root, gc, 0, 0, window_width, view_height - first, x, view_y + first);
    XSync(d, False);
    std::this_thread::sleep_until(start + (frame + 1) * kFrame);
  }
}

[[noreturn]] void paint_bands_and_blocks(Display* d, int width, int height) {
  const Window root = DefaultRootWindow(d);
  GC gc = XCreateGC(d, root, 0, nullptr);
  XSetForeground(d, gc, 0);
  XFillRectangle(d, root, gc, 0, 0, width, height);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto i = static_cast<unsigned>((std::chrono::steady_clock::now() - start) / kFrame);
    for (int band = 0; band < 8; ++band) {
      XSetForeground(d, gc, 0x102030u * ((i + band * 7) % 8) + band * 0x0f0f0f);
      XFillRectangle(d, root, gc, 0, band * height / 8, width, height / 16);
    }
    for (int b = 0; b < 12; ++b) {
      XSetForeground(d, gc, 0x9f3f1fu + b * 0x0a1a05 + i);
      XFillRectangle(d, root, gc, int((i * (3 + b) * 5) % width), int((b * 97 + i * 2) % height), 160, 120);
    }
    XSync(d, False);
    std::this_thread::sleep_until(start + (i + 1) * kFrame);
  }
}

}  // namespace

const char* picture_name(Picture picture) {
  return picture == Picture::ScrollingPage ? "scrolling page" : "bands and blocks";
}

Painter::Painter(const std::string& display, int width, int height, Picture picture) {
  pid_ = fork();
  if (pid_ != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the first paints
    return;
  }
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) _exit(1);
  if (picture == Picture::ScrollingPage) paint_scrolling_page(d, width, height);
  paint_bands_and_blocks(d, width, height);
}

Painter::~Painter() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

}  // namespace ovindra::bench
