#pragma once
// A wake-up between tasks that keeps at most one pending signal. Waiting consumes nothing but
// the signal, so a waiter may be abandoned at any time without losing what it waited for.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace ovindra::signaling {

class Wakeup {
 public:
  explicit Wakeup(const boost::asio::any_io_executor& executor) : bell_(executor, 1) {}

  // Safe from any thread; a signal raised while one is pending counts once.
  void ring() { bell_.try_send(boost::system::error_code()); }

  boost::asio::awaitable<void> wait() {
    co_await bell_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> bell_;
};

}  // namespace ovindra::signaling
