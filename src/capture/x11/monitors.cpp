/*
 * Reads the monitor layout from the X server and pairs it with a scale taken from the resource
 * string. With RandR 1.5 each named active monitor becomes an entry; otherwise the whole screen is
 * the only one. Every entry of a query gets the same scale, as the resource string is read once
 * per connection.
 */
#include "capture/x11/monitors.hpp"

#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <string_view>

namespace ovindra::capture::x11 {
namespace {

std::uint32_t non_negative(int value) { return value < 0 ? 0u : static_cast<std::uint32_t>(value); }

// The version is asked for only if the extension exists, as the chain stops at the first failure.
bool has_monitors(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XRRQueryExtension(display, &event_base, &error_base) && XRRQueryVersion(display, &major, &minor) &&
         (major > 1 || (major == 1 && minor >= 5));
}

}  // namespace

float scale_from_resources(const char* resources) {
  if (resources == nullptr) return 1.0f;
  const std::string_view all(resources);
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(start, end - start);
    // Moved on before the key test, so `continue` cannot loop on the same line. After a last line
    // without a newline, start passes the end and the loop stops.
    start = end + 1;
    constexpr std::string_view key = "Xft.dpi:";
    if (line.substr(0, key.size()) != key) continue;
    const std::string value(line.substr(key.size()));
    char* parsed_end = nullptr;
    const float dpi = std::strtof(value.c_str(), &parsed_end);
    // 96 dpi counts as scale 1, so "Xft.dpi:" followed by a tab and 144 gives 1.5; strtof skips
    // the blank. A value that is not a positive number is passed over and the search goes on.
    if (parsed_end != value.c_str() && dpi > 0.0f) return dpi / 96.0f;
  }
  return 1.0f;
}

Result<std::vector<DisplayInfo>> query_monitors(Connection& connection) {
  Display* display = connection.display();
  const float scale = scale_from_resources(XResourceManagerString(display));
  std::vector<DisplayInfo> displays;
  if (!has_monitors(display)) {
    // A server without RandR 1.5 has one picture: the whole screen.
    const int screen = DefaultScreen(display);
    displays.push_back({"screen", "", 0, 0, non_negative(DisplayWidth(display, screen)),
                        non_negative(DisplayHeight(display, screen)), true, scale});
    return displays;
  }
  int count = 0;
  // True asks for active monitors only.
  XRRMonitorInfo* monitors = XRRGetMonitors(display, connection.root(), True, &count);
  if (monitors == nullptr) {
    (void)connection.take_error("");
    return unexpected(base::AppError::platform("cannot enumerate monitors"));
  }
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& monitor = monitors[i];
    char* name = XGetAtomName(display, monitor.name);
    if (name == nullptr) continue;  // a monitor the server cannot name cannot be found again
    displays.push_back({name, "", monitor.x, monitor.y, non_negative(monitor.width), non_negative(monitor.height),
                        monitor.primary != 0, scale});
    XFree(name);
  }
  XRRFreeMonitors(monitors);
  if (auto error = connection.take_error("enumerate monitors")) return unexpected(std::move(*error));
  return displays;
}

}  // namespace ovindra::capture::x11
