#pragma once
// A spawned coroutine that its owner can abort or wait for with a time limit. Dropping the
// handle leaves the task running.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace ovindra::signaling {

class TaskHandle {
 public:
  // Aborts at the task's next suspension point; the task's objects are then destroyed.
  void abort() const;
  bool finished() const;
  // Returns when the task has finished or the time limit passed, whichever is first.
  boost::asio::awaitable<void> wait_for(std::chrono::steady_clock::duration limit) const;

  struct State;

 private:
  friend TaskHandle spawn_task(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task);
  explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// `executor` should be a strand when the task shares objects with other tasks.
TaskHandle spawn_task(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task);

}  // namespace ovindra::signaling
