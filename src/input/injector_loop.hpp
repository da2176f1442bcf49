#pragma once
// The body of the "input-injector" thread, served by the platform's back-end.

#include <atomic>
#include <memory>

#include "input/batch_channel.hpp"

namespace ovindra::input {

// Applies each batch to the desktop in arrival order. Whenever the display does not take a
// whole batch, `refused` is set and a warning is logged (at most once per ten seconds); the
// batch is not retried. Returns once every sender is gone and the queued batches are applied.
void injector_loop(BatchReceiver batches, std::shared_ptr<std::atomic<bool>> refused);

}  // namespace ovindra::input
