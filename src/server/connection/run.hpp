#pragma once
// One connection run: one attempt to be online on the rendezvous server. It signs in over HTTPS,
// pushes allowIncoming, opens the WebSocket (15 s), goes through the handshake (auth.required,
// auth.authenticate, auth.success or auth.failed, device.register, device.registered; each reply
// within 10 s), then keeps the connection alive with heartbeats, writes the server outgoing queue
// and dispatches every message, until something ends it. It never retries by itself: its outcome
// tells the supervisor what to do. Every wait may be abandoned (a reconnect request); dropping the
// run closes the connection without a close frame.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "server/account.hpp"
#include "server/endpoints.hpp"
#include "server/server_status.hpp"
#include "server/sessions/server_sessions.hpp"

namespace ovindra::server {
class ServerService;
}

namespace ovindra::server::connection {

// What the supervisor lends a run for its whole life.
struct RunContext {
  ServerService& service;
  Account& account;
  const ServerEndpoints& endpoints;
  std::optional<bool>& pushed_allow_incoming;  // the allowIncoming value last stored on this server
  bool& reached_online;                        // set once the server registered the device
  sessions::OutgoingQueue& outgoing;
};

boost::asio::awaitable<RunOutcome> connection_task(RunContext context);

// Logs a failure of the WebSocket (connecting, reading, writing) and the retry it calls for: a
// certificate problem when the text speaks of one, a rate limit when the upgrade got HTTP 429,
// otherwise a network problem.
RunOutcome classify_connect_error(const std::string& text, bool rate_limited = false);

}  // namespace ovindra::server::connection
