#pragma once
// Until the signal channel exists, each step of the viewer runs beside the wait for End, and End
// is taken first when both are ready.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <memory>
#include <mutex>
#include <optional>

#include "session/session_command.hpp"
#include "signaling/wakeup.hpp"

namespace ovindra::session::viewer {

// Takes every queued command (dropping the others); true once End was among them or the channel
// has closed.
bool end_requested(CommandReceiver& commands);

namespace detail {
template <class T>
struct StepOutcome {
  explicit StepOutcome(const boost::asio::any_io_executor& executor) : done(executor) {}
  std::mutex mutex;
  std::optional<T> value;
  signaling::Wakeup done;
  // Emitted on the step's own executor.
  boost::asio::cancellation_signal abandon;
};

template <class T>
boost::asio::awaitable<void> deliver(std::shared_ptr<StepOutcome<T>> outcome, boost::asio::awaitable<T> step) {
  auto value = co_await std::move(step);
  {
    std::lock_guard held(outcome->mutex);
    outcome->value.emplace(std::move(value));
  }
  outcome->done.ring();
}
}  // namespace detail

// The step's result, or none when End came first. A step that loses is abandoned at its next
// wait, so that what it waits for learns that nobody wants it (a request to the server ends the
// session the server opens for it late); work that cannot stop half-way finishes, and its late
// result is dropped.
template <class T>
boost::asio::awaitable<std::optional<T>> unless_ended(CommandReceiver& commands, boost::asio::awaitable<T> step) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto executor = co_await boost::asio::this_coro::executor;
  auto outcome = std::make_shared<detail::StepOutcome<T>>(executor);
  // The completion handler keeps the signal alive until the spawned step has wholly ended: Asio
  // still uses the slot while it tears the step down.
  boost::asio::co_spawn(executor, detail::deliver(outcome, std::move(step)),
                        boost::asio::bind_cancellation_slot(outcome->abandon.slot(), [outcome](std::exception_ptr) {}));
  for (;;) {
    if (end_requested(commands)) {
      outcome->abandon.emit(boost::asio::cancellation_type::terminal);
      co_return std::nullopt;
    }
    {
      std::lock_guard held(outcome->mutex);
      if (outcome->value) co_return std::move(outcome->value);
    }
    // Both are wake-ups only: the one that loses leaves its source's items in place.
    co_await (commands.readable().wait() || outcome->done.wait());
  }
}

}  // namespace ovindra::session::viewer
