#pragma once
// A connection that the LAN listener admitted: the caller introduces itself with a hello
// within 10 s, the hello is checked, and the request goes on as any incoming request.

#include <boost/asio/awaitable.hpp>

#include "base/app_handle.hpp"
#include "signaling/signal_channel.hpp"

namespace ovindra::session::host {

inline constexpr auto kHelloWait = std::chrono::seconds(10);

// Returns when the request has ended; run it on a strand of its own.
boost::asio::awaitable<void> serve_lan_request(base::AppHandle& app, signaling::SignalChannel channel);

}  // namespace ovindra::session::host
