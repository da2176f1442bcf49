#include "capture/display.hpp"

#include <algorithm>

namespace ovindra::capture {

nlohmann::ordered_json DisplayInfo::to_json() const {
  nlohmann::ordered_json json;
  json["id"] = id;
  json["name"] = name;
  json["x"] = x;
  json["y"] = y;
  json["width"] = width;
  json["height"] = height;
  json["isPrimary"] = is_primary;
  json["scale"] = scale;
  return json;
}

std::vector<DisplayInfo> order_and_name(std::vector<DisplayInfo> displays) {
  std::stable_sort(displays.begin(), displays.end(), [](const DisplayInfo& a, const DisplayInfo& b) {
    if (a.is_primary != b.is_primary) return a.is_primary;
    if (a.x != b.x) return a.x < b.x;
    return a.y < b.y;
  });
  for (std::size_t i = 0; i < displays.size(); ++i) displays[i].name = "Display " + std::to_string(i + 1);
  return displays;
}

Result<DisplayInfo> choose_display(const std::vector<DisplayInfo>& displays, const std::optional<std::string>& monitor_id) {
  if (displays.empty()) return unexpected(base::AppError::platform("No display found to capture"));
  if (monitor_id) {
    auto match = std::find_if(displays.begin(), displays.end(), [&](const DisplayInfo& d) { return d.id == *monitor_id; });
    if (match != displays.end()) return *match;
  }
  auto primary = std::find_if(displays.begin(), displays.end(), [](const DisplayInfo& d) { return d.is_primary; });
  return primary != displays.end() ? *primary : displays.front();
}

}  // namespace ovindra::capture
