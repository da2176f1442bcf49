#include "media/media_pipeline.hpp"

namespace ovindra::media {

Result<std::vector<DisplayInfo>> list_displays() {
  return unexpected(app::AppError::platform("cannot list the displays: screen capture is not available yet"));
}

Result<MediaPipeline> start_preview(const PreviewConfig&) {
  return unexpected(app::AppError::platform("cannot start the preview: screen capture is not available yet"));
}

}  // namespace ovindra::media
