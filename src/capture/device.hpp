#pragma once
// The capture device of one pipeline run: a display server that was found fit for capture, and the
// graphics adapter that a hardware encoder can use.

#include <string>

#include "base/error.hpp"

namespace ovindra::capture {

struct CaptureDevice {
  // The DRM render node's driver ("amdgpu (renderD128)"), or "Unknown GPU" when there is none.
  std::string adapter;
  // The render node a hardware encoder opens ("/dev/dri/renderD128"); empty when there is none.
  std::string render_node;
  // The X display, as the server names it (":0"). Each capture session opens its own connection to
  // it, so that every capture thread has one to itself.
  std::string display_server;
};

// Connects to `display_server` ("" = the one DISPLAY names) and checks that it can be captured.
Result<CaptureDevice> create_capture_device(const std::string& display_server = {});

}  // namespace ovindra::capture
