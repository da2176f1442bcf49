#include "commands/preview_commands.hpp"

#include "base/blocking.hpp"
#include "media/pipeline_config.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::commands {

namespace {

namespace logging = utils::logging;
constexpr std::string_view kLog = "ovindra_lib::commands::preview";

Result<std::optional<media::MediaPipeline>> take_preview(state::AppState& state) {
  auto slot = OVINDRA_TRY(base::lock(state.preview));
  return std::exchange(*slot, std::nullopt);
}

}  // namespace

namespace preview {

boost::asio::awaitable<void> stop_blocking(ovindra::base::AppHandle& app, std::optional<media::MediaPipeline> pipeline) {
  if (!pipeline) co_return;
  auto stop = [pipeline = std::move(*pipeline)]() mutable {
    pipeline.stop();
    return true;
  };
  // A failure of the pool's task leaves nothing to do: the handle joins when it goes.
  (void)co_await ovindra::base::run_blocking(app, std::move(stop));
}

}  // namespace preview

boost::asio::awaitable<Result<void>> start_preview(ovindra::base::AppHandle& app, state::AppState& state,
                                                   PreviewRequest request) {
  auto previous = take_preview(state);
  if (!previous) co_return unexpected(previous.error());
  co_await preview::stop_blocking(app, std::move(*previous));

  auto config = [&]() -> Result<media::PipelineConfig> {
    auto settings = OVINDRA_TRY(base::read(state.settings));
    return media::pipeline_config(std::move(request.monitor_id), *settings);
  }();
  if (!config) co_return unexpected(config.error());
  logging::info(kLog, "starting local preview", {{"config", config->debug()}});

  auto pipeline = media::MediaPipeline::start_preview(std::move(*config), std::move(request.frames),
                                                      std::move(request.events));
  if (!pipeline) co_return unexpected(pipeline.error());
  // Another start may have stored its pipeline meanwhile: the last to store wins and the other is
  // stopped and joined here.
  auto slot = base::lock(state.preview);
  if (!slot) co_return unexpected(slot.error());
  **slot = std::move(*pipeline);
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> stop_preview(ovindra::base::AppHandle& app, state::AppState& state) {
  auto running = take_preview(state);
  if (!running) co_return unexpected(running.error());
  co_await preview::stop_blocking(app, std::move(*running));
  co_return Result<void>();
}

Result<void> request_preview_keyframe(state::AppState& state) {
  auto slot = OVINDRA_TRY(base::lock(state.preview));
  if (*slot) (*slot)->control().keyframe_requested.store(true);
  return {};
}

boost::asio::awaitable<Result<std::vector<capture::DisplayInfo>>> list_monitors(ovindra::base::AppHandle& app) {
  auto list = [] { return capture::list_displays(); };
  auto displays = co_await ovindra::base::run_blocking(app, std::move(list));
  if (!displays) co_return unexpected(ovindra::base::AppError::internal(displays.error()));
  co_return std::move(*displays);
}

}  // namespace ovindra::commands
