#pragma once
// A client connection of the test's own that reads back the display's pointer and keyboard.

#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <string>

namespace ovindra::test {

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
