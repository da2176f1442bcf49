/*
 * Describes one display and converts it to a JSON object whose keys keep the order in which they
 * are written.
 */
#pragma once
// One display of this computer, in virtual-desktop coordinates.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace ovindra::media {

struct DisplayInfo {
  std::string id;
  std::string name;
  // Signed, because a display left of or above the desktop's origin has negative coordinates.
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_primary = false;
  double scale = 1.0;
};

inline nlohmann::ordered_json to_json(const DisplayInfo& display) {
  return {{"id", display.id},       {"name", display.name},     {"x", display.x},
          {"y", display.y},         {"width", display.width},   {"height", display.height},
          {"isPrimary", display.is_primary}, {"scale", display.scale}};
}

}  // namespace ovindra::media
