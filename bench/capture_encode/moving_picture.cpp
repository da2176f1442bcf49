/*
 * Paints a chosen picture on the root window of an X display from a forked child until that child
 * is killed. The Painter constructor forks; the child opens its own connection and enters one of
 * the paint functions, which do not return, while the parent waits briefly and carries on. Still
 * parts are drawn once by draw_desktop and draw_page, and the moving pictures then hand a callback
 * to paint_every_frame, which supplies frame numbers taken from the clock. No X windows are
 * created: the "window" is only an area of the root.
 */
#include "moving_picture.hpp"

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>

namespace ovindra::bench {
namespace {

// Integer division makes this 16,666,666 ns, a hair under a sixtieth of a second.
constexpr auto kFrame = std::chrono::nanoseconds(1'000'000'000 / 60);

// A tall page of text lines and pictures, drawn once; the window shows a part of it.
Pixmap draw_page(Display* d, GC gc, int width, int height) {
  const Window root = DefaultRootWindow(d);
  const Pixmap page = XCreatePixmap(d, root, width, height, DefaultDepth(d, DefaultScreen(d)));
  XSetForeground(d, gc, 0xffffff);
  XFillRectangle(d, page, gc, 0, 0, width, height);
  // The fixed seed gives the same page on every run of the same size, which keeps runs comparable.
  std::mt19937 random(7);
  static const char kWords[] = "the quick brown fox jumps over a lazy dog while capture encodes every frame ";
  for (int y = 16; y < height; y += 18) {
    if (random() % 9 == 0) {  // a picture: narrow stripes of changing colour
      const int picture_height = 90 + static_cast<int>(random() % 60);
      for (int x = 24; x < width / 2; x += 3) {
        // Each channel lands between 0x30 and 0xaf, so the addition cannot carry into the next
        // channel.
        XSetForeground(d, gc, (random() & 0x7f7f7f) + 0x303030);
        XFillRectangle(d, page, gc, x, y, 3, picture_height);
      }
      // The loop's own step comes on top, leaving 18 more pixels before the next row.
      y += picture_height;
      continue;
    }
    XSetForeground(d, gc, random() % 5 == 0 ? 0x1a4fa0 : 0x202020);
    // A word has at most 11 characters, 66 pixels at 6 each, so one that starts before width - 80
    // still ends inside the page.
    for (int x = 24; x < width - 80;) {
      const int length = 2 + static_cast<int>(random() % 10);
      // The start is at most sizeof kWords - 13 and the length at most 11, so the slice stays
      // short of the terminating zero.
      const int from = static_cast<int>(random() % (sizeof kWords - 12));
      XDrawString(d, page, gc, x, y, kWords + from, length);
      x += (length + 1) * 6;
    }
  }
  return page;
}

// The desktop and a window frame; the window's content area below its title bar.
struct Desktop {
  int x, y, width, height;
};
Desktop draw_desktop(Display* d, GC gc, int width, int height) {
  const Window root = DefaultRootWindow(d);
  XSetForeground(d, gc, 0x2f6f73);
  XFillRectangle(d, root, gc, 0, 0, width, height);
  // At 1920×1080 the frame is 1440×900 at (240, 90), and the content area returned below is
  // 1440×872 at (240, 118).
  const int x = width / 8, y = height / 12, window_width = width * 3 / 4, window_height = height * 5 / 6;
  XSetForeground(d, gc, 0xd0d0d0);  // the title bar
  XFillRectangle(d, root, gc, x, y, window_width, 28);
  return {x, y + 28, window_width, window_height - 28};
}

// The seven segments of each digit, as rectangles in a 36×46 cell.
void draw_digit(Display* d, Window w, GC gc, int x, int y, int digit) {
  // Bit s of a digit's byte switches on rectangle s of kPlaces. The digit indexes the table
  // directly, so it must be 0 to 9.
  static const unsigned char kSegments[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};
  static const XRectangle kPlaces[7] = {{6, 0, 24, 5}, {30, 5, 5, 18}, {30, 27, 5, 18}, {6, 41, 24, 5},
                                        {1, 27, 5, 18}, {1, 5, 5, 18},  {6, 21, 24, 5}};
  for (int s = 0; s < 7; ++s)
    if (kSegments[digit] & (1 << s))
      XFillRectangle(d, w, gc, x + kPlaces[s].x, y + kPlaces[s].y, kPlaces[s].width, kPlaces[s].height);
}

// Paints frame after frame at 60 a second, each from its number alone.
[[noreturn]] void paint_every_frame(Display* d, const std::function<void(long frame)>& paint) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // The number comes from elapsed time, not from a count of paints, so a slow paint skips frames
    // instead of slowing the picture. If frame 10 takes 40 ms to paint, the next one is frame 12.
    const long frame = (std::chrono::steady_clock::now() - start) / kFrame;
    paint(frame);
    // Waits until the server has handled the requests; without it they could pile up behind a slow
    // server.
    XSync(d, False);
    // Sleeping until an absolute time keeps the cost of painting from adding up as drift.
    std::this_thread::sleep_until(start + (frame + 1) * kFrame);
  }
}

// The desktop with a still page of text in its window.
Desktop draw_desktop_with_page(Display* d, GC gc, int width, int height) {
  const Desktop window = draw_desktop(d, gc, width, height);
  XCopyArea(d, draw_page(d, gc, window.width, window.height), DefaultRootWindow(d), gc, 0, 0, window.width,
            window.height, window.x, window.y);
  return window;
}

[[noreturn]] void paint_counter(Display* d, GC gc, int width, int height) {
  const Window root = DefaultRootWindow(d);
  const Desktop window = draw_desktop_with_page(d, gc, width, height);
  const int x = window.x + window.width - 240, y = window.y + 40;
  paint_every_frame(d, [&](long frame) {
    XSetForeground(d, gc, 0x101820);
    // The box is cleared first, or segments of the previous digits would stay lit under the new
    // ones.
    XFillRectangle(d, root, gc, x, y, 200, 50);
    XSetForeground(d, gc, 0x40e070);
    // Digits go from the units at the right to the left, 39 pixels apart, with leading zeros:
    // frame 123 shows 00123. After 99999 the counter starts again at 00000.
    for (int i = 0, value = int(frame % 100000); i < 5; ++i, value /= 10)
      draw_digit(d, root, gc, x + 160 - i * 39, y + 2, value % 10);
  });
}

[[noreturn]] void paint_terminal(Display* d, GC gc, int width, int height) {
  const Window root = DefaultRootWindow(d);
  const Desktop window = draw_desktop(d, gc, width, height);
  XSetForeground(d, gc, 0x141414);
  XFillRectangle(d, root, gc, window.x, window.y, window.width, window.height);
  static const char kWords[] = "make[2]: compiling src/capture/x11/capture_session.cpp -O2 -g -Wall ok 0x7f3a21 ";
  constexpr int kLine = 16;
  // Rounded down: a content height of 872 holds 54 lines and leaves 8 pixels at the bottom
  // untouched.
  const int lines = window.height / kLine;
  std::mt19937 random(3);
  // Lives outside the callback, which captures it by reference, so the count carries over from
  // frame to frame.
  long printed = 0;
  paint_every_frame(d, [&](long frame) {
    // Lines owed by this frame: frame 6 owes 5 in total, and frame 7 still 5, so it prints
    // nothing. After skipped frames the loop prints several lines to catch up.
    for (const long due = frame * 50 / 60; printed < due; ++printed) {
      // Scroll up by one line, then print the new line at the bottom.
      XCopyArea(d, root, root, gc, window.x, window.y + kLine, window.width, (lines - 1) * kLine, window.x, window.y);
      XSetForeground(d, gc, 0x141414);
      XFillRectangle(d, root, gc, window.x, window.y + (lines - 1) * kLine, window.width, kLine);
      XSetForeground(d, gc, printed % 7 == 0 ? 0x60c0f0 : 0xd0d0d0);
      const int length = 20 + static_cast<int>(random() % 100);
      std::string text;
      while (int(text.size()) < length) text += kWords + random() % 20;
      // The text may be longer than needed; passing length cuts it to the 20 to 119 characters
      // chosen.
      XDrawString(d, root, gc, window.x + 6, window.y + lines * kLine - 4, text.c_str(), length);
    }
  });
}

[[noreturn]] void paint_still_desktop(Display* d, GC gc, int width, int height) {
  draw_desktop_with_page(d, gc, width, height);
  // Sends the buffered requests before the process goes to sleep; otherwise the drawing could stay
  // in Xlib's buffer.
  XSync(d, False);
  for (;;) pause();
}

[[noreturn]] void paint_scrolling_page(Display* d, GC gc, int width, int height) {
  const Window root = DefaultRootWindow(d);
  const Desktop window = draw_desktop(d, gc, width, height);
  const int page_height = 3 * height;
  const Pixmap page = draw_page(d, gc, window.width, page_height);
  paint_every_frame(d, [&](long frame) {
    // At a height of 1080 the page is 3240 pixels tall, so the scroll wraps after 810 frames, or
    // 13.5 seconds.
    const int offset = static_cast<int>(frame * 4 % page_height);
    // Rows left before the end of the page. With a window of 872 and an offset of 3000 that is
    // 240, and the other 632 come from the top of the page. The page is taller than the window, so
    // two copies are enough.
    const int first = std::min(window.height, page_height - offset);
    XCopyArea(d, page, root, gc, 0, offset, window.width, first, window.x, window.y);
    if (first < window.height)
      XCopyArea(d, page, root, gc, 0, 0, window.width, window.height - first, window.x, window.y + first);
  });
}

[[noreturn]] void paint_bands_and_blocks(Display* d, GC gc, int width, int height) {
  const Window root = DefaultRootWindow(d);
  XSetForeground(d, gc, 0);
  XFillRectangle(d, root, gc, 0, 0, width, height);
  paint_every_frame(d, [&](long frame) {
    const auto i = static_cast<unsigned>(frame);
    for (int band = 0; band < 8; ++band) {
      // The band number shifts the phase, so bands differ from one another within a frame as well
      // as from one frame to the next.
      XSetForeground(d, gc, 0x102030u * ((i + band * 7) % 8) + band * 0x0f0f0f);
      // Each band fills half of its eighth of the height; the gaps are not repainted, which is
      // where the blocks' trails remain.
      XFillRectangle(d, root, gc, 0, band * height / 8, width, height / 16);
    }
    for (int b = 0; b < 12; ++b) {
      XSetForeground(d, gc, 0x9f3f1fu + b * 0x0a1a05 + i);
      // Block b moves 5 * (3 + b) pixels across and 2 down per frame; unsigned arithmetic keeps
      // the positions from going negative.
      XFillRectangle(d, root, gc, int((i * (3 + b) * 5) % width), int((b * 97 + i * 2) % height), 160, 120);
    }
  });
}

}  // namespace

const char* picture_name(Picture picture) {
  switch (picture) {
    case Picture::ScrollingPage: return "scrolling page";
    case Picture::BandsAndBlocks: return "bands and blocks";
    case Picture::Counter: return "counter on a still desktop";
    case Picture::Terminal: return "terminal printing 50 lines/s";
    case Picture::StillDesktop: return "nothing changing";
  }
  return "";
}

Painter::Painter(const std::string& display, int width, int height, Picture picture) {
  pid_ = fork();
  if (pid_ != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the first paints
    return;
  }
  // Opened after the fork, so the connection belongs to the child alone.
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) _exit(1);
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  // The paint functions are noreturn, so no case falls into the next; BandsAndBlocks leaves the
  // switch for the call below it.
  switch (picture) {
    case Picture::ScrollingPage: paint_scrolling_page(d, gc, width, height);
    case Picture::Counter: paint_counter(d, gc, width, height);
    case Picture::Terminal: paint_terminal(d, gc, width, height);
    case Picture::StillDesktop: paint_still_desktop(d, gc, width, height);
    case Picture::BandsAndBlocks: break;
  }
  paint_bands_and_blocks(d, gc, width, height);
}

Painter::~Painter() {
  // After a failed fork pid_ is -1, and kill(-1) would signal every process this user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // Reaps the child, which would otherwise remain as a zombie.
  waitpid(pid_, nullptr, 0);
}

}  // namespace ovindra::bench
