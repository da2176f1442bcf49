#pragma once
// The media pipeline in its least form: there is no capture or encoder yet, so displays cannot be
// listed and no pipeline starts; both say so with a platform error.

#include <optional>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "media/display_info.hpp"

namespace ovindra::media {

struct PreviewConfig {
  std::optional<std::string> monitor;
  std::uint32_t fps = 30;
};

// The handle of one running pipeline thread.
class MediaPipeline {
 public:
  // Asks for the next frame to be a key frame.
  void request_key_frame() {}
  // Raises the stop flag and joins the thread; blocks.
  void stop() {}
};

Result<std::vector<DisplayInfo>> list_displays();

Result<MediaPipeline> start_preview(const PreviewConfig& config);

}  // namespace ovindra::media
