#pragma once
// A wake-up between tasks that keeps at most one pending signal. Waiting consumes nothing but
// the signal, so a waiter may be abandoned at any time without losing what it waited for.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <mutex>
#include <optional>

namespace ovindra::signaling {

class Wakeup {
 public:
  explicit Wakeup(const boost::asio::any_io_executor& executor) : executor_(executor) {}

  // Safe from any thread; a signal raised while one is pending counts once.
  void ring() {
    std::unique_lock held(mutex_);
    if (!waiter_) {
      pending_ = true;
      return;
    }
    Waiter waiter = take_waiter();
    held.unlock();
    resume(std::move(waiter), boost::system::error_code());
  }

  boost::asio::awaitable<void> wait() {
    // The waiter is kept here rather than in an Asio channel: a channel whose service has shut
    // down still believes its destroyed receiver waits (Boost 1.81), so a task destroyed later
    // with the runtime crashed when it rang. Looking at the signal and storing the waiter happen
    // under one lock, so a ring in between cannot be missed.
    auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(
        [this](auto handler) {
          std::unique_lock held(mutex_);
          if (pending_) {
            pending_ = false;
            held.unlock();
            resume(make_waiter(std::move(handler)), boost::system::error_code());
            return;
          }
          waiter_.emplace(make_waiter(std::move(handler)));
          // On the erased handler's slot: erasing puts a slot of its own between it and the caller.
          auto slot = waiter_->handler.get_cancellation_slot();
          if (slot.is_connected()) slot.assign([this](boost::asio::cancellation_type) { abandon(); });
        },
        token);
  }

 private:
  struct Waiter {
    boost::asio::any_io_executor executor;  // the waiting task's
    boost::asio::any_completion_handler<void(boost::system::error_code)> handler;
  };

  template <class Handler>
  Waiter make_waiter(Handler handler) {
    auto executor = boost::asio::get_associated_executor(handler, executor_);
    return Waiter{std::move(executor), std::move(handler)};
  }

  // Under the lock.
  Waiter take_waiter() {
    Waiter waiter = std::move(*waiter_);
    waiter_.reset();
    return waiter;
  }

  // The cancellation of a wait raced against another: it ends without the signal.
  void abandon() {
    std::unique_lock held(mutex_);
    if (!waiter_) return;
    Waiter waiter = take_waiter();
    held.unlock();
    resume(std::move(waiter), boost::asio::error::operation_aborted);
  }

  // Never inside ring() or wait(): the waiter resumes on its own executor, where its slot is
  // also cleared, away from any cancellation being emitted there.
  static void resume(Waiter waiter, boost::system::error_code outcome) {
    auto executor = std::move(waiter.executor);
    boost::asio::post(executor, [handler = std::move(waiter.handler), outcome]() mutable {
      handler.get_cancellation_slot().clear();
      std::move(handler)(outcome);
    });
  }

  boost::asio::any_io_executor executor_;
  std::mutex mutex_;
  bool pending_ = false;
  std::optional<Waiter> waiter_;
};

}  // namespace ovindra::signaling
