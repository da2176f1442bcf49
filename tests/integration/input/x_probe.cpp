/*
 * Reads a display's pointer, keys and input events back over a connection of its own. Pointer and
 * key reads are round trips that give the server's state at that moment, while button and key
 * events reach next_event only once record_events has selected them.
 */
#include "x_probe.hpp"

#include <X11/XKBlib.h>
#include <poll.h>

#include <stdexcept>
#include <thread>

#include "utils/x11_errors.hpp"

namespace ovindra::test {

XProbe::XProbe(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (!display_) throw std::runtime_error("cannot open " + display);
  // Tests end servers under it.
  utils::x11::watch_errors(display_);
}

XProbe::~XProbe() {
  // Closing may still meet a dead server, so the error watch ends only after it.
  XCloseDisplay(display_);
  utils::x11::forget_errors(display_);
}

XProbe::Pointer XProbe::pointer() {
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
  unsigned int mask = 0;
  XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &root_x, &root_y, &window_x, &window_y, &mask);
  return {root_x, root_y, mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)};
}

bool XProbe::key_down(unsigned int keycode) {
  char keys[32];
  XQueryKeymap(display_, keys);
  // One bit per keycode: 50 is bit 2 of byte 6.
  return (keys[keycode / 8] >> (keycode % 8)) & 1;
}

unsigned long XProbe::keysym_of(unsigned int keycode) {
  return XkbKeycodeToKeysym(display_, static_cast<KeyCode>(keycode), 0, 0);
}

void XProbe::record_events() {
  XSelectInput(display_, DefaultRootWindow(display_),
               ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask);
  XSync(display_, False);
}

std::optional<XEvent> XProbe::next_event(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // XPending also counts events Xlib has already read off the socket; polling first would overlook
  // those and could wait out the timeout.
  while (!XPending(display_)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd watch{ConnectionNumber(display_), POLLIN, 0};
    poll(&watch, 1, static_cast<int>(left.count()));
  }
  XEvent event;
  XNextEvent(display_, &event);
  return event;
}

void XProbe::pause() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

}  // namespace ovindra::test
