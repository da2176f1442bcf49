#pragma once
// The LAN request listener: it binds the `lanPort` setting or one of the nine ports after it,
// makes this computer discoverable by multicast DNS, publishes its state as the LAN status, and
// accepts connections for as long as the program runs, each admitted one in a task of its own.

#include <boost/asio/awaitable.hpp>

#include "base/app_handle.hpp"

namespace ovindra::session::listener {

// Starts run_lan_listener as a detached task; called once at start-up.
void start(base::AppHandle& app);

// Returns only when no port can be bound.
boost::asio::awaitable<void> run_lan_listener(base::AppHandle& app);

}  // namespace ovindra::session::listener
