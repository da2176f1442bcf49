#pragma once
// The moving pictures the benchmark captures, painted at 60 frames a second by a child process
// (so that the drawing is not counted as ours; the X server's share is the same for us and for
// the reference). Each paint depends only on the frame number.

#include <sys/types.h>

#include <string>

namespace ovindra::bench {

enum class Picture {
  // A page of text and pictures scrolling 4 pixels a frame in a window over a still desktop.
  ScrollingPage,
  // Full-width bands changing colour every frame and twelve blocks travelling 15-70 pixels a frame
  // and leaving trails: the first version of this benchmark, kept as the worst case.
  BandsAndBlocks,
  // A 200×50 counter of seven-segment digits counting frames, on an otherwise still desktop.
  Counter,
  // A terminal window printing 50 lines a second, each scrolling the text up by one line.
  Terminal,
  // The desktop with a page of text, and nothing moving.
  StillDesktop,
};

const char* picture_name(Picture picture);

class Painter {
 public:
  Painter(const std::string& display, int width, int height, Picture picture);
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

 private:
  pid_t pid_ = -1;
};

}  // namespace ovindra::bench
