#include "media/media_pipeline.hpp"

#include <pthread.h>

#include <system_error>

#include "media/pipeline_loop.hpp"
#include "media/preview_channels.hpp"
#include "utils/logging/log.hpp"
#include "utils/short_slices.hpp"

namespace ovindra::media {
namespace {

namespace logging = utils::logging;
constexpr std::string_view kLog = "ovindra_lib::media";

std::string exception_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
    return "unknown exception";
  }
}

// A body left by an exception still reports its end, so that the consumer never waits forever;
// the exception itself goes to the owner's stop.
void pipeline_thread(PipelineConfig config, std::unique_ptr<PipelineOutput> output,
                     std::shared_ptr<PipelineControl> control, std::shared_ptr<std::exception_ptr> failure) {
  ::pthread_setname_np(::pthread_self(), "ovindra-media");
  // Each frame wakes this thread and the encoder's and converter's threads it starts; on a busy
  // computer every such wake-up would otherwise wait for a core.
  utils::run_in_short_slices();
  EndReason reason;
  try {
    reason = run_pipeline(config, *output, *control);
  } catch (...) {
    *failure = std::current_exception();
    reason = EndReason::error(base::AppError::internal(exception_text(*failure)).text());
    logging::error(kLog, "media pipeline failed: " + reason.message);
    logging::info(kLog, "media pipeline ended", {{"reason", reason.debug()}});
  }
  try {
    output->ended(reason);
  } catch (...) {
    if (!*failure) *failure = std::current_exception();
  }
}

}  // namespace

Result<MediaPipeline> MediaPipeline::start(PipelineConfig config, std::unique_ptr<PipelineOutput> output,
                                           std::shared_ptr<PipelineControl> control) {
  auto failure = std::make_shared<std::exception_ptr>();
  try {
    std::thread thread(pipeline_thread, std::move(config), std::move(output), control, failure);
    logging::info(kLog, "media pipeline thread started");
    return MediaPipeline(std::move(control), std::move(thread), std::move(failure));
  } catch (const std::system_error& refused) {
    return unexpected(base::AppError::internal("cannot start media thread: " + base::errno_text(refused.code().value())));
  }
}

Result<MediaPipeline> MediaPipeline::start_host(PipelineConfig config, FrameSink sink) {
  auto control = std::make_shared<PipelineControl>();
  sink.watch_stop(control);
  return start(std::move(config), std::make_unique<FrameSink>(std::move(sink)), std::move(control));
}

Result<MediaPipeline> MediaPipeline::start_preview(PipelineConfig config, std::shared_ptr<base::PageChannel> frames,
                                                   std::shared_ptr<base::PageChannel> events) {
  return start(std::move(config), std::make_unique<PreviewChannels>(std::move(frames), std::move(events)),
               std::make_shared<PipelineControl>());
}

MediaPipeline& MediaPipeline::operator=(MediaPipeline&& other) noexcept {
  if (this != &other) {
    stop();
    control_ = std::move(other.control_);
    thread_ = std::move(other.thread_);
    failure_ = std::move(other.failure_);
  }
  return *this;
}

void MediaPipeline::stop() {
  if (!control_) return;  // moved from
  control_->stop_requested.store(true);
  if (!thread_) return;
  std::thread thread = std::move(*thread_);
  thread_.reset();
  thread.join();
  if (*failure_) {
    logging::error(kLog, "media pipeline thread panicked", {{"error", exception_text(*failure_)}});
    *failure_ = nullptr;
  }
  logging::info(kLog, "media pipeline thread stopped");
}

}  // namespace ovindra::media
