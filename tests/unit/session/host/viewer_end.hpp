#pragma once
// The viewer's end of a signal channel held by the test: what it says goes to the host's
// channel, and what the host sends arrives here, at once or through a transport task that takes
// a while for each message.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "signaling/signal_channel.hpp"

namespace ovindra::session::host {

struct ViewerEnd {
  std::optional<signaling::QueueSender<signaling::SignalMessage>> says;
  signaling::QueueReceiver<signaling::SignalMessage> hears;

  // Empty when nothing came within the time; `ended` once the host closed its side.
  signaling::QueueReceiver<signaling::SignalMessage>::Taken next(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto taken = hears.try_pop();
      if (taken.item || taken.ended || std::chrono::steady_clock::now() > deadline) return taken;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void say(signaling::SignalMessage message) {
    if (says) says->try_push(message);
  }
  // The viewer's side of the connection goes away.
  void hang_up() { says.reset(); }
};

// Hands each message on after `transit`, as a connection does; a message in transit when the task
// is aborted is lost.
inline boost::asio::awaitable<void> carry(signaling::QueueReceiver<signaling::SignalMessage> from,
                                          signaling::QueueSender<signaling::SignalMessage> to,
                                          std::chrono::milliseconds transit) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (auto message = co_await from.pop()) {
    timer.expires_after(transit);
    auto [aborted] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (aborted) co_return;
    if (!co_await to.push(std::move(*message))) co_return;
  }
}

// A LAN channel when `peer` is given, else one through the server. With a `transit`, the host's
// messages go through a transport task: dropping the channel aborts it, closing lets it finish.
inline std::pair<signaling::SignalChannel, ViewerEnd> channel_pair(const boost::asio::any_io_executor& executor,
                                                                   std::optional<boost::asio::ip::tcp::endpoint> peer,
                                                                   std::chrono::milliseconds transit = {}) {
  auto [to_host, host_inbound] = signaling::make_queue<signaling::SignalMessage>(executor, 16);
  auto [host_outbound, from_host] = signaling::make_queue<signaling::SignalMessage>(executor, 16);
  std::vector<signaling::TaskHandle> tasks;
  if (transit > std::chrono::milliseconds::zero()) {
    auto [carried, to_viewer] = signaling::make_queue<signaling::SignalMessage>(executor, 16);
    tasks.push_back(signaling::spawn_task(boost::asio::make_strand(executor),
                                          carry(std::move(from_host), std::move(carried), transit)));
    from_host = std::move(to_viewer);
  }
  signaling::SignalChannel channel(signaling::SignalChannel::Parts{.tasks = std::move(tasks),
                                                                   .label = peer ? std::nullopt : std::optional<std::string>("s-1"),
                                                                   .peer = peer,
                                                                   .outbound = std::move(host_outbound),
                                                                   .inbound = std::move(host_inbound)});
  return {std::move(channel), ViewerEnd{std::move(to_host), std::move(from_host)}};
}

}  // namespace ovindra::session::host
