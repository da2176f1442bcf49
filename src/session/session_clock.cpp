#include "session/session_clock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"

namespace ovindra::session {

namespace {

class SystemClock final : public SessionClock {
 public:
  Moment now() const override { return {std::chrono::steady_clock::now(), base::now_ms()}; }

  boost::asio::awaitable<void> wait_until(Instant when) override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, when);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
};

}  // namespace

SessionClock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace ovindra::session
