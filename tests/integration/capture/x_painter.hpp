#pragma once
// An X client that paints straight onto the root window, for pictures with known contents.

#include <X11/Xlib.h>

#include <cstdint>
#include <string>

namespace ovindra::test {

class XPainter {
 public:
  explicit XPainter(const std::string& display);
  ~XPainter();
  XPainter(const XPainter&) = delete;
  XPainter& operator=(const XPainter&) = delete;

  // `rgb` as 0xRRGGBB; waits until the server has drawn it.
  void fill(int x, int y, int width, int height, std::uint32_t rgb);
  // Moves the pointer there as a mouse or the viewer's input would, through XTest (a corner keeps
  // it off the parts a test reads); waits until the server has moved it.
  void move_pointer(int x, int y);

 private:
  Display* display_;
  GC gc_;
};

}  // namespace ovindra::test
