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
  for (int step = 0; !stop_; ++step) {
    XSetForeground(display, gc, 0x202020);
    XFillRectangle(display, root, gc, 0, 0, unsigned(width), unsigned(height));
    XSetForeground(display, gc, 0xFF00FF);
    XFillRectangle(display, root, gc, 0, (step * 12) % height, unsigned(width), 160);
    XSetForeground(display, gc, 0x00FF00);
    XFillRectangle(display, root, gc, (step * 16) % width, 0, 240, unsigned(height));
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  XFreeGC(display, gc);
  XCloseDisplay(display);
}

}  // namespace ovindra::test
