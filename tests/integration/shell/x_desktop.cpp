#include "x_desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ovindra::test {

namespace {

// Windows come and go while the test walks the tree; such errors only mean "gone".
int ignore_error(Display*, XErrorEvent*) { return 0; }

// The title in UTF-8, which only _NET_WM_NAME carries for text beyond Latin-1.
std::string utf8_title(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
      data) {
    title.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return title;
}

void find_titled(Display* display, Window parent, const std::string& title, std::vector<Window>& found) {
  // Toolkits name helper windows (a tray icon's) in _NET_WM_NAME too; plain titles keep to WM_NAME.
  const bool ascii = std::all_of(title.begin(), title.end(), [](char c) { return (c & 0x80) == 0; });
  Window root_return, parent_return, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) {
    char* name = nullptr;
    bool named = false;
    if (XFetchName(display, children[i], &name) && name) {
      named = title == name;
      XFree(name);
    }
    if (named || (!ascii && utf8_title(display, children[i]) == title)) found.push_back(children[i]);
    find_titled(display, children[i], title, found);
  }
  if (children) XFree(children);
}

// Toolkits keep small helper windows under the same title; the real window is the largest.
std::optional<Window> largest_titled(Display* display, const std::string& title) {
  std::vector<Window> found;
  find_titled(display, DefaultRootWindow(display), title, found);
  std::optional<Window> largest;
  long largest_area = -1;
  for (Window window : found) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) continue;
    const long area = static_cast<long>(attributes.width) * attributes.height;
    if (area > largest_area) largest = window, largest_area = area;
  }
  return largest;
}

}  // namespace

XDesktop::XDesktop(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (!display_) throw std::runtime_error("cannot open display " + display);
  XSetErrorHandler(ignore_error);
}

XDesktop::~XDesktop() { XCloseDisplay(display_); }

int XDesktop::screen_width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
int XDesktop::screen_height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

std::optional<WindowState> XDesktop::window(const std::string& title) const {
  const auto window = largest_titled(display_, title);
  if (!window) return std::nullopt;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, *window, &attributes)) return std::nullopt;
  WindowState state;
  Window child;
  XTranslateCoordinates(display_, *window, DefaultRootWindow(display_), 0, 0, &state.x, &state.y, &child);
  state.width = static_cast<unsigned>(attributes.width);
  state.height = static_cast<unsigned>(attributes.height);
  state.viewable = attributes.map_state == IsViewable;
  XSizeHints hints{};
  long supplied = 0;
  if (XGetWMNormalHints(display_, *window, &hints, &supplied) && (hints.flags & PMinSize)) {
    state.min_width = hints.min_width;
    state.min_height = hints.min_height;
  }
  return state;
}

std::optional<WindowState> XDesktop::wait_for_window(const std::string& title, bool viewable, int seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    auto state = window(title);
    if (state && state->viewable == viewable) return state;
    if (std::chrono::steady_clock::now() >= deadline) return viewable ? std::nullopt : state;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::optional<WindowState> XDesktop::topmost_popup(unsigned min_height) const {
  Window root_return, parent_return, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent_return, &children, &count))
    return std::nullopt;
  std::optional<WindowState> popup;
  for (unsigned i = count; i-- > 0 && !popup;) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, children[i], &attributes)) continue;
    if (attributes.override_redirect && attributes.map_state == IsViewable &&
        static_cast<unsigned>(attributes.height) > min_height)
      popup = WindowState{attributes.x, attributes.y, static_cast<unsigned>(attributes.width),
                          static_cast<unsigned>(attributes.height), true};
  }
  if (children) XFree(children);
  return popup;
}

void XDesktop::click(int x, int y, unsigned button) const {
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display_, button, True, CurrentTime);
  XTestFakeButtonEvent(display_, button, False, 50);
  XFlush(display_);
}

void XDesktop::move_pointer(int x, int y) const {
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XFlush(display_);
}

void XDesktop::press_key(const std::string& keysym) const {
  const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym.c_str()));
  if (code == 0) throw std::runtime_error("no key for " + keysym);
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, 30);
  XFlush(display_);
}

std::vector<std::uint32_t> XDesktop::grab(int x, int y, unsigned width, unsigned height) const {
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, width, height, AllPlanes, ZPixmap);
  if (!image) throw std::runtime_error("cannot read the screen");
  std::vector<std::uint32_t> pixels;
  pixels.reserve(static_cast<std::size_t>(width) * height);
  for (unsigned row = 0; row < height; ++row)
    for (unsigned column = 0; column < width; ++column)
      pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, static_cast<int>(column), static_cast<int>(row))) & 0xFFFFFF);
  XDestroyImage(image);
  return pixels;
}

std::vector<std::string> XDesktop::window_states(const std::string& title) const {
  std::vector<std::string> states;
  const auto window = largest_titled(display_, title);
  if (!window) return states;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, *window, XInternAtom(display_, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                         &type, &format, &count, &after, &data) == Success &&
      data) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      if (char* name = XGetAtomName(display_, atoms[i])) {
        states.emplace_back(name);
        XFree(name);
      }
    }
    XFree(data);
  }
  return states;
}

bool XDesktop::close_window(const std::string& title) const {
  const auto window = largest_titled(display_, title);
  if (!window) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = *window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, *window, False, NoEventMask, &event);
  XFlush(display_);
  return true;
}

}  // namespace ovindra::test
