#pragma once
// A wake-up between tasks that keeps at most one pending signal. Waiting consumes nothing but
// the signal, so a waiter may be abandoned at any time without losing what it waited for.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <mutex>

namespace ovindra::signaling {

class Wakeup {
 public:
  explicit Wakeup(const boost::asio::any_io_executor& executor) : bell_(executor) {}

  // Safe from any thread; a signal raised while one is pending counts once.
  void ring() {
    std::lock_guard held(mutex_);
    if (!bell_.try_send(boost::system::error_code())) pending_ = true;
  }

  boost::asio::awaitable<void> wait() {
    // The pending signal is kept here and not in the channel's buffer: a cancelled receive
    // leaves a buffered channel refusing every later send (Boost 1.81), which lost wake-ups.
    // Looking at the signal and registering the receive happen under one lock, so a ring in
    // between cannot be missed; the channel posts completions, so nothing resumes under it.
    auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(
        [this](auto handler) {
          std::lock_guard held(mutex_);
          bell_.async_receive(std::move(handler));
          if (pending_) {
            pending_ = false;
            bell_.try_send(boost::system::error_code());
          }
        },
        token);
  }

 private:
  std::mutex mutex_;
  bool pending_ = false;
  // Unbuffered: a send reaches only a receive that is waiting.
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> bell_;
};

}  // namespace ovindra::signaling
