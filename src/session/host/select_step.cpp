#include "session/host/select_step.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ovindra::session::host {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<Step> select_step(std::chrono::steady_clock::time_point deadline, signaling::SignalChannel& channel,
                                  CommandReceiver& commands) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  for (;;) {
    auto command = commands.try_pop();
    if (command.item || command.ended) co_return step::Command{std::move(command.item)};
    auto message = channel.try_recv();
    if (message.item || message.ended) co_return step::Message{std::move(message.item)};
    if (std::chrono::steady_clock::now() >= deadline) co_return step::Deadline{};
    // Wake-ups only: whichever loses leaves its source's items in place.
    co_await (commands.readable().wait() || channel.inbound_wakeup().wait() ||
              timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  }
}

}  // namespace ovindra::session::host
