#pragma once
// What a person sees of the program's windows on an X display, and their mouse and keys.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace ovindra::test {

struct WindowState {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  bool viewable = false;
  int min_width = 0, min_height = 0;
};

class XDesktop {
 public:
  explicit XDesktop(const std::string& display);
  ~XDesktop();

  int screen_width() const;
  int screen_height() const;
  // The top-level window with this title (WM_NAME or _NET_WM_NAME), if one exists.
  std::optional<WindowState> window(const std::string& title) const;
  // Waits until the window exists and is viewable (or not), up to `seconds`.
  std::optional<WindowState> wait_for_window(const std::string& title, bool viewable, int seconds) const;

  // The topmost viewable pop-up (a menu, a tooltip): an override-redirect top-level window
  // larger than `min_height` pixels high.
  std::optional<WindowState> topmost_popup(unsigned min_height) const;

  void click(int x, int y, unsigned button) const;
  void move_pointer(int x, int y) const;
  // Presses and releases one key, named as X names its keysym ("Tab", "Return").
  void press_key(const std::string& keysym) const;

  // What the screen shows in a rectangle, as 0xRRGGBB values row by row.
  std::vector<std::uint32_t> grab(int x, int y, unsigned width, unsigned height) const;
  // The window's _NET_WM_STATE entries ("_NET_WM_STATE_ABOVE", …).
  std::vector<std::string> window_states(const std::string& title) const;
  // Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
  bool close_window(const std::string& title) const;

 private:
  Display* display_;
};

}  // namespace ovindra::test
