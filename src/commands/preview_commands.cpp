#include "commands/preview_commands.hpp"

#include "app/blocking.hpp"
#include "media/media_pipeline.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::commands {

namespace {

// Takes the running preview out of the state and joins its thread on the blocking pool.
boost::asio::awaitable<Result<void>> stop_running(ovindra::app::AppHandle& app, state::AppState& state) {
  auto running = [&]() -> Result<std::optional<media::MediaPipeline>> {
    auto preview = OVINDRA_TRY(state::lock(state.preview));
    return std::exchange(*preview, std::nullopt);
  }();
  if (!running) co_return unexpected(running.error());
  if (!*running) co_return Result<void>();
  auto stop = [pipeline = std::move(**running)]() mutable {
    pipeline.stop();
    return true;
  };
  auto stopped = co_await ovindra::app::run_blocking(app, std::move(stop));
  if (!stopped) co_return unexpected(ovindra::app::AppError::internal("stopping the preview failed: " + stopped.error()));
  co_return Result<void>();
}

}  // namespace

boost::asio::awaitable<Result<void>> start_preview(ovindra::app::AppHandle& app, state::AppState& state, PreviewRequest request) {
  if (auto stopped = co_await stop_running(app, state); !stopped) co_return stopped;
  auto fps = [&]() -> Result<std::uint32_t> { return OVINDRA_TRY(state::read(state.settings))->max_fps; }();
  if (!fps) co_return unexpected(fps.error());
  auto pipeline = media::start_preview(media::PreviewConfig{std::move(request.monitor_id), *fps});
  if (!pipeline) co_return unexpected(pipeline.error());
  auto preview = state::lock(state.preview);
  if (!preview) co_return unexpected(preview.error());
  **preview = std::move(*pipeline);
  utils::logging::info("ovindra_lib::commands::preview", "starting local preview");
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> stop_preview(ovindra::app::AppHandle& app, state::AppState& state) {
  co_return co_await stop_running(app, state);
}

Result<void> request_preview_keyframe(state::AppState& state) {
  auto preview = OVINDRA_TRY(state::lock(state.preview));
  if (*preview) (*preview)->request_key_frame();
  return {};
}

boost::asio::awaitable<Result<std::vector<media::DisplayInfo>>> list_monitors(ovindra::app::AppHandle& app) {
  auto list = [] { return media::list_displays(); };
  auto displays = co_await ovindra::app::run_blocking(app, std::move(list));
  if (!displays) co_return unexpected(ovindra::app::AppError::internal(displays.error()));
  co_return std::move(*displays);
}

}  // namespace ovindra::commands
