#pragma once
// Until the signal channel exists, each step of the viewer runs beside the wait for End, and End
// is taken first when both are ready.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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

// The step's result, or none when End came first. The step runs on by itself after losing, and
// its late result is dropped.
template <class T>
boost::asio::awaitable<std::optional<T>> unless_ended(CommandReceiver& commands, boost::asio::awaitable<T> step) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto executor = co_await boost::asio::this_coro::executor;
  auto outcome = std::make_shared<detail::StepOutcome<T>>(executor);
  boost::asio::co_spawn(executor, detail::deliver(outcome, std::move(step)), boost::asio::detached);
  for (;;) {
    if (end_requested(commands)) co_return std::nullopt;
    {
      std::lock_guard held(outcome->mutex);
      if (outcome->value) co_return std::move(outcome->value);
    }
    // Both are wake-ups only: the one that loses leaves its source's items in place.
    co_await (commands.readable().wait() || outcome->done.wait());
  }
}

}  // namespace ovindra::session::viewer
