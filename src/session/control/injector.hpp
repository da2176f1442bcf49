#pragma once
// The "input-injector" thread of one host session, as the session's task sees it.

#include <atomic>
#include <memory>

#include "base/error.hpp"
#include "input/batch_channel.hpp"

namespace ovindra::session::control {

struct InjectorHandle {
  input::BatchSender batches;
  // Set by the thread when the display refused a batch; taken down by the session's task.
  std::shared_ptr<std::atomic<bool>> refused;
};

// Starts the thread; it is never joined and ends by itself once `batches` and its copies are
// gone and everything queued has been applied.
Result<InjectorHandle> start_injector();

}  // namespace ovindra::session::control
