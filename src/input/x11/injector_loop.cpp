/*
 * Pulls batches until the channel is closed and drained, and applies each through one injector
 * that lives as long as the loop. A batch that falls short raises the shared flag, which is not
 * lowered here.
 */
#include "input/injector_loop.hpp"

#include "input/refusal_throttle.hpp"
#include "input/x11/xtest_injector.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::input {

namespace {

constexpr std::string_view kLog = "ovindra_lib::input::x11";

}  // namespace

void injector_loop(BatchReceiver batches, std::shared_ptr<std::atomic<bool>> refused) {
  x11::XTestInjector injector;
  RefusalThrottle warnings;
  while (auto batch = batches.receive()) {
    const x11::BatchOutcome outcome = injector.apply(*batch);
    if (!outcome.refused()) continue;
    refused->store(true);
    // The throttle limits the log alone; the flag is stored on each refusal.
    if (warnings.allow(RefusalThrottle::Clock::now())) {
      namespace logging = utils::logging;
      logging::warn(kLog,
                    "the X server did not accept the remote input: the display is gone, or its X server lacks "
                    "or refuses the XTest extension",
                    {{"sent", outcome.sent}, {"of", outcome.of}, {"error", outcome.error}});
    }
  }
}

}  // namespace ovindra::input
