// The capture device on X11: a checked connection and the render node of the graphics adapter.

#include "capture/device.hpp"

#include <filesystem>

#include "capture/x11/connection.hpp"
#include "capture/x11/pixel_format.hpp"

namespace ovindra::capture {
namespace {

struct Adapter {
  std::string description = "Unknown GPU";
  std::string render_node;
};

// The first DRM render node, described by its kernel driver.
Adapter find_adapter() {
  Adapter adapter;
  std::error_code error;
  std::filesystem::path best;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/drm", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("renderD", 0) == 0 && (best.empty() || name < best.filename().string())) best = entry.path();
  }
  if (best.empty()) return adapter;
  adapter.render_node = "/dev/dri/" + best.filename().string();
  const auto driver = std::filesystem::read_symlink(best / "device" / "driver", error);
  if (!error) adapter.description = driver.filename().string() + " (" + best.filename().string() + ")";
  return adapter;
}

}  // namespace

Result<CaptureDevice> create_capture_device(const std::string& display_server) {
  auto connection = OVINDRA_TRY(x11::Connection::open(display_server));
  OVINDRA_TRY(x11::check_pixel_format(*connection));
  Adapter adapter = find_adapter();
  return CaptureDevice{std::move(adapter.description), std::move(adapter.render_node), connection->name()};
}

}  // namespace ovindra::capture
