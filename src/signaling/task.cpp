#include "signaling/task.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>

#include "signaling/wakeup.hpp"

namespace ovindra::signaling {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

struct TaskHandle::State {
  explicit State(const asio::any_io_executor& executor) : executor(executor), finished_bell(executor) {}

  asio::any_io_executor executor;
  asio::cancellation_signal abort;  // touched only on the task's executor
  std::atomic<bool> finished{false};
  Wakeup finished_bell;
};

void TaskHandle::abort() const {
  if (state_->finished.load()) return;
  asio::dispatch(state_->executor, [state = state_] { state->abort.emit(asio::cancellation_type::terminal); });
}

bool TaskHandle::finished() const { return state_->finished.load(); }

asio::awaitable<void> TaskHandle::wait_for(std::chrono::steady_clock::duration limit) const {
  if (state_->finished.load()) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  co_await (state_->finished_bell.wait() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
}

TaskHandle spawn_task(const asio::any_io_executor& executor, asio::awaitable<void> task) {
  auto state = std::make_shared<TaskHandle::State>(executor);
  asio::co_spawn(executor, std::move(task),
                 asio::bind_cancellation_slot(state->abort.slot(), [state](std::exception_ptr) {
                   state->finished.store(true);
                   state->finished_bell.ring();
                 }));
  return TaskHandle(std::move(state));
}

}  // namespace ovindra::signaling
