#pragma once
// The one long-running task that keeps this computer signed in to the rendezvous server: per cycle
// it reads the server address, keeps an account for it, runs one connection at a time, lets a
// reconnect request cut a run or a wait short, chooses the delay before the next run (the
// server's own, at most twice in a row, or the back-off) and publishes the status.

#include <boost/asio/awaitable.hpp>

namespace ovindra::server {
class ServerService;
}

namespace ovindra::server::connection {

// Never returns, except at once when another supervisor already took the outgoing queue. The
// service must outlive the task's running: the runtime stops before the service goes.
boost::asio::awaitable<void> supervisor_task(ServerService& service);

}  // namespace ovindra::server::connection
