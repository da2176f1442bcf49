#pragma once
// A wake-up with one permit: waking while nobody waits stores the permit, so the next wait ends
// at once; waking again while a permit is stored changes nothing.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

namespace ovindra::update {

class WakeUp {
 public:
  explicit WakeUp(const boost::asio::any_io_executor& executor)
      : strand_(boost::asio::make_strand(executor)), timer_(strand_) {}

  // Safe from any thread.
  void wake() {
    boost::asio::post(strand_, [this] {
      permit_ = true;
      timer_.cancel();
    });
  }

  // The waiter runs on `strand()`. Ends at the deadline or at a wake-up, which it consumes.
  boost::asio::awaitable<void> wait_until(std::chrono::steady_clock::time_point deadline) {
    if (!permit_) {
      timer_.expires_at(deadline);
      co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    permit_ = false;
  }

  const boost::asio::strand<boost::asio::any_io_executor>& strand() const { return strand_; }

 private:
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  boost::asio::steady_timer timer_;
  bool permit_ = false;  // touched on the strand only
};

}  // namespace ovindra::update
