#pragma once
// The displays that can be captured, read from the display server each time they are needed.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace ovindra::capture {

struct DisplayInfo {
  std::string id;    // the monitor's name on the display server (an XRandR monitor such as "DP-1")
  std::string name;  // "Display N", N its place in the ordered list
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_primary = false;
  float scale = 1.0f;

  // {"id", "name", "x", "y", "width", "height", "isPrimary", "scale"}, in this order.
  nlohmann::ordered_json to_json() const;
  bool operator==(const DisplayInfo&) const = default;
};

// What a capture session needs to follow one monitor: its id and where it was when found.
struct Monitor {
  std::string id;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Primary displays first, then by x, then by y (stable), each named by its position.
std::vector<DisplayInfo> order_and_name(std::vector<DisplayInfo> displays);

// The display whose id is `monitor_id` byte for byte; else the first primary; else the first.
Result<DisplayInfo> choose_display(const std::vector<DisplayInfo>& displays, const std::optional<std::string>& monitor_id);

// `display_server` names the X display ("" = the one DISPLAY names).
Result<std::vector<DisplayInfo>> list_displays(const std::string& display_server = {});
// The current place of the display with this id; Validation "displayGone" when there is none.
Result<Monitor> find_monitor(std::string_view id, const std::string& display_server = {});

}  // namespace ovindra::capture
