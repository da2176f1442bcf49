#include "x_painter.hpp"

#include <X11/extensions/XTest.h>

#include <stdexcept>

namespace ovindra::test {

XPainter::XPainter(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (display_ == nullptr) throw std::runtime_error("cannot open " + display);
  gc_ = XCreateGC(display_, DefaultRootWindow(display_), 0, nullptr);
}

XPainter::~XPainter() {
  XFreeGC(display_, gc_);
  XCloseDisplay(display_);
}

void XPainter::fill(int x, int y, int width, int height, std::uint32_t rgb) {
  XSetForeground(display_, gc_, rgb);
  XFillRectangle(display_, DefaultRootWindow(display_), gc_, x, y, static_cast<unsigned>(width),
                 static_cast<unsigned>(height));
  XSync(display_, False);
}

void XPainter::move_pointer(int x, int y) {
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XSync(display_, False);
}

}  // namespace ovindra::test
