#include "moving_picture.hpp"

#include <X11/Xlib.h>

#include <chrono>

namespace ovindra::test {

MovingPicture::MovingPicture(const std::string& display, int width, int height)
    : thread_([this, display, width, height] { run(display, width, height); }) {}

MovingPicture::~MovingPicture() {
  stop_ = true;
  thread_.join();
}

void MovingPicture::run(const std::string& name, int width, int height) {
  Display* display = XOpenDisplay(name.c_str());
  if (!display) return;
  const Window root = DefaultRootWindow(display);
  GC gc = XCreateGC(display, root, 0, nullptr);
  // Only the bars are drawn again each step, so that the X server stays free for the program.
  const auto fill = [&](unsigned long colour, int x, int y, int w, int h) {
    XSetForeground(display, gc, colour);
    XFillRectangle(display, root, gc, x, y, unsigned(w), unsigned(h));
  };
  fill(0x202020, 0, 0, width, height);
  for (int step = 0, row = 0, column = 0; !stop_; ++step) {
    fill(0x202020, 0, row, width, 160);
    fill(0x202020, column, 0, 240, height);
    row = (step * 24) % height;
    column = (step * 32) % width;
    fill(0xFF00FF, 0, row, width, 160);
    fill(0x00FF00, column, 0, 240, height);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  XFreeGC(display, gc);
  XCloseDisplay(display);
}

}  // namespace ovindra::test
