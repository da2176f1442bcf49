/*
 * Checks each record against the installed destination's filter, formats it on the calling thread
 * and queues the text for the worker. The destination is set once through an atomic pointer, so
 * log calls read it without a lock.
 */
#include "utils/logging/log.hpp"

#include <atomic>

#include "utils/logging/destination.hpp"
#include "utils/logging/line_format.hpp"

namespace ovindra::utils::logging {

namespace {
// Never freed: threads may log until the process ends.
std::atomic<const Destination*> current{nullptr};
}  // namespace

bool install(std::unique_ptr<Destination> destination) {
  const Destination* expected = nullptr;
  if (!current.compare_exchange_strong(expected, destination.get(), std::memory_order_acq_rel)) return false;
  // The global pointer now refers to the object, so the unique_ptr must let go; when the exchange
  // fails, it frees the object instead.
  destination.release();
  return true;
}

const Destination* installed() { return current.load(std::memory_order_acquire); }

bool enabled(Level level, std::string_view target) {
  const Destination* destination = installed();
  return destination != nullptr && destination->filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message, Fields fields) noexcept {
  const Destination* destination = installed();
  if (destination == nullptr || !destination->filter.enabled(level, target)) return;

  try {
    const auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    // Each thread reuses its own buffer, so later lines rarely need to allocate for formatting.
    thread_local fmt::memory_buffer line;
    line.clear();
    format_line({now, level, target, message, fields}, line);
    destination->queue->try_push({now, std::string(line.data(), line.size())});
  } catch (...) {
  }
}

void flush() {
  if (const Destination* destination = installed()) destination->queue->wait_written();
}

}  // namespace ovindra::utils::logging
