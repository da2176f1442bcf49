#pragma once
// Runs blocking work on the blocking pool from a task and resumes the task with its result.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <string>
#include <type_traits>

#include "base/app_handle.hpp"
#include "base/expected.hpp"

namespace ovindra::base {

// The error is the failure's text when the work ended by an exception.
template <class F, class R = std::invoke_result_t<F&>>
  requires(!std::is_void_v<R>)
boost::asio::awaitable<Expected<R, std::string>> run_blocking(boost::asio::any_io_executor pool, F work) {
  try {
    // The optional keeps results without a default constructor passable through co_spawn.
    // Named, not a temporary of the co_await expression, which g++ 12 may destroy twice.
    auto on_pool = [&work]() -> boost::asio::awaitable<std::optional<R>> { co_return work(); };
    // Not cancellable: blocking work cannot stop half-way, and Asio hands a caller's cancellation
    // over to another executor through a pointer that dangles once the work has finished. A
    // cancelled caller ends at its next wait after the work.
    auto uncancellable = boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable);
    auto result = co_await boost::asio::co_spawn(pool, std::move(on_pool), uncancellable);
    co_return std::move(*result);
  } catch (const std::exception& failure) {
    co_return unexpected(std::string(failure.what()));
  }
}

template <class F, class R = std::invoke_result_t<F&>>
  requires(!std::is_void_v<R>)
boost::asio::awaitable<Expected<R, std::string>> run_blocking(AppHandle& app, F work) {
  return run_blocking(app.blocking_pool(), std::move(work));
}

}  // namespace ovindra::base
