#pragma once
// A picture that keeps changing on an X display: bars of two bright colours move across the root
// window, around whatever windows stand on it, until the object goes.

#include <atomic>
#include <string>
#include <thread>

namespace ovindra::test {

class MovingPicture {
 public:
  // The bars are magenta (0xFF00FF) and green (0x00FF00) on dark grey.
  MovingPicture(const std::string& display, int width, int height);
  ~MovingPicture();
  MovingPicture(const MovingPicture&) = delete;
  MovingPicture& operator=(const MovingPicture&) = delete;

 private:
  void run(const std::string& display, int width, int height);

  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

}  // namespace ovindra::test
