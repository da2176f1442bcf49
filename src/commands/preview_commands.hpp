#pragma once
// The local preview's commands and the display list.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "app/error.hpp"
#include "app/page_channel.hpp"
#include "media/display_info.hpp"
#include "state/app_state.hpp"

namespace ovindra::commands {

struct PreviewRequest {
  std::optional<std::string> monitor_id;
  std::shared_ptr<ovindra::app::PageChannel> frames;
  std::shared_ptr<ovindra::app::PageChannel> events;
};

boost::asio::awaitable<Result<void>> start_preview(ovindra::app::AppHandle& app, state::AppState& state, PreviewRequest request);

// Its pipeline thread is joined before the answer.
boost::asio::awaitable<Result<void>> stop_preview(ovindra::app::AppHandle& app, state::AppState& state);

Result<void> request_preview_keyframe(state::AppState& state);

boost::asio::awaitable<Result<std::vector<media::DisplayInfo>>> list_monitors(ovindra::app::AppHandle& app);

}  // namespace ovindra::commands
