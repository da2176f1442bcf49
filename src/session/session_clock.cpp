#include "session/session_clock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ovindra::session {

namespace {

class SystemClock final : public SessionClock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall_now() override { return std::chrono::system_clock::now(); }

  boost::asio::awaitable<void> sleep_until(Instant until) override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, until);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
};

}  // namespace

SessionClock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace ovindra::session
