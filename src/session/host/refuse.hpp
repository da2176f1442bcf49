#pragma once
// A refusal is the last message of its channel: it follows everything queued, then the channel
// closes. The channel is taken.

#include <boost/asio/awaitable.hpp>

#include "signaling/signal_channel.hpp"

namespace ovindra::session::host {

inline boost::asio::awaitable<void> refuse(signaling::SignalChannel& channel, signaling::RejectReason reason) {
  // Made apart from the co_await, for g++ 12.
  auto closing = signaling::SignalChannel::close(std::move(channel), signaling::Reject{reason});
  co_await std::move(closing);
}

}  // namespace ovindra::session::host
