#pragma once
// The commands of the local screen-sharing check: the display list, and starting, stopping and
// asking for a key frame of the one preview pipeline, which lives in the state's preview slot.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.hpp"
#include "base/error.hpp"
#include "base/page_channel.hpp"
#include "capture/display.hpp"
#include "media/media_pipeline.hpp"
#include "state/app_state.hpp"

namespace ovindra::commands {

struct PreviewRequest {
  std::optional<std::string> monitor_id;
  std::shared_ptr<ovindra::base::PageChannel> frames;
  std::shared_ptr<ovindra::base::PageChannel> events;
};

// Stops a running preview first, so its channels get "ended" before the new one starts. The
// answer only says that the thread runs: a display that cannot be captured arrives as "ended"
// with kind "error" on `events`.
boost::asio::awaitable<Result<void>> start_preview(ovindra::base::AppHandle& app, state::AppState& state,
                                                   PreviewRequest request);

// Its pipeline thread is joined before the answer; nothing running is no error.
boost::asio::awaitable<Result<void>> stop_preview(ovindra::base::AppHandle& app, state::AppState& state);

Result<void> request_preview_keyframe(state::AppState& state);

boost::asio::awaitable<Result<std::vector<capture::DisplayInfo>>> list_monitors(ovindra::base::AppHandle& app);

namespace preview {
// Joins the pipeline on the blocking pool and waits for that.
boost::asio::awaitable<void> stop_blocking(ovindra::base::AppHandle& app, std::optional<media::MediaPipeline> pipeline);
}  // namespace preview

// A display as the command answers it.
inline nlohmann::ordered_json to_json(const capture::DisplayInfo& display) { return display.to_json(); }

}  // namespace ovindra::commands
