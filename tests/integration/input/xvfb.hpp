#pragma once
// An Xvfb of the test's own, on a display number derived from the test's process id, and a
// client connection that reads back the pointer and the keyboard.

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace ovindra::test {

class Xvfb {
 public:
  // Throws std::runtime_error when no server could be started.
  Xvfb(int width, int height);
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb();

  // ":N", as XOpenDisplay and DISPLAY take it.
  const std::string& display() const { return display_; }
  // Ends the server now, as a display that goes away.
  void kill_now();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The test's view of the display.
class XProbe {
 public:
  explicit XProbe(const std::string& display);
  XProbe(const XProbe&) = delete;
  XProbe& operator=(const XProbe&) = delete;
  ~XProbe();

  struct Pointer {
    int x = 0;
    int y = 0;
    unsigned int buttons = 0;  // Button1Mask … Button5Mask
  };
  Pointer pointer();
  bool key_down(unsigned int keycode);
  // The keysym the display's keymap gives a keycode, unshifted.
  unsigned long keysym_of(unsigned int keycode);

  // From now on, button and key events on the root window are recorded.
  void record_events();
  // The next recorded event, waiting at most `timeout`.
  std::optional<XEvent> next_event(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

  // Waits until `condition` holds, at most `timeout`; says whether it did.
  template <class Condition>
  bool wait_for(Condition condition, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pause();
    }
    return true;
  }

 private:
  static void pause();
  Display* display_ = nullptr;
};

}  // namespace ovindra::test
