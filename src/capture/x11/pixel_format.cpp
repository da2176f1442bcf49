/*
 * Judges the default screen by its default depth, the storage size the server lists for that
 * depth, the image byte order and the visual's colour masks.
 */
#include "capture/x11/pixel_format.hpp"

#include <X11/Xutil.h>

namespace ovindra::capture::x11 {

Result<void> check_pixel_format(Connection& connection) {
  Display* display = connection.display();
  const int screen = DefaultScreen(display);
  const Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  // Stays 0, and so fails the check below, when the list is null or holds no format of this depth.
  int bits_per_pixel = 0;
  int formats = 0;
  if (XPixmapFormatValues* list = XListPixmapFormats(display, &formats)) {
    for (int i = 0; i < formats; ++i)
      if (list[i].depth == depth) bits_per_pixel = list[i].bits_per_pixel;
    XFree(list);
  }
  // Depth 24 stored in 32 bits passes; depth 24 packed in 24 bits does not.
  const bool bgrx = (depth == 24 || depth == 32) && bits_per_pixel == 32 && ImageByteOrder(display) == LSBFirst &&
                    visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
  if (!bgrx)
    return unexpected(base::AppError::platform("the X screen's pixel format cannot be captured (depth " +
                                              std::to_string(depth) + ", " + std::to_string(bits_per_pixel) +
                                              " bits per pixel); a 24-bit true-colour screen is needed"));
  return {};
}

}  // namespace ovindra::capture::x11
