#pragma once
// The viewer's end of a signal channel held by the test: what it says goes to the host's
// channel, and what the host sends arrives here. No transport: closing is immediate.

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <optional>
#include <thread>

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

// A LAN channel when `peer` is given, else one through the server.
inline std::pair<signaling::SignalChannel, ViewerEnd> channel_pair(const boost::asio::any_io_executor& executor,
                                                                   std::optional<boost::asio::ip::tcp::endpoint> peer) {
  auto [to_host, host_inbound] = signaling::make_queue<signaling::SignalMessage>(executor, 16);
  auto [host_outbound, to_viewer] = signaling::make_queue<signaling::SignalMessage>(executor, 16);
  signaling::SignalChannel channel(signaling::SignalChannel::Parts{.tasks = {},
                                                                   .label = peer ? std::nullopt : std::optional<std::string>("s-1"),
                                                                   .peer = peer,
                                                                   .outbound = std::move(host_outbound),
                                                                   .inbound = std::move(host_inbound)});
  return {std::move(channel), ViewerEnd{std::move(to_host), std::move(to_viewer)}};
}

}  // namespace ovindra::session::host
