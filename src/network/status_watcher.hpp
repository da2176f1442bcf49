#pragma once
// Keeps the stored network status current and announces each change as "network://status".

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "network/network_status.hpp"

namespace ovindra::network {

// Sends one event with its payload to every window; the failure is the shell's text.
using EventEmitter = std::function<Expected<void, std::string>(std::string_view event,
                                                               const nlohmann::ordered_json& payload)>;

// What the watcher uses of the application.
struct StatusWatcherEnv {
  boost::asio::any_io_executor runtime;   // where the watcher task runs
  boost::asio::any_io_executor blocking;  // the blocking pool, for the enumeration
  std::shared_ptr<base::RwLock<NetworkStatus>> stored;
  EventEmitter emit;
  std::chrono::milliseconds period = std::chrono::seconds(3);
};

// Runs until the runtime stops: a reading at once, then every period and whenever the kernel
// reports an address or link change.
boost::asio::awaitable<void> status_watcher(StatusWatcherEnv env);

// Starts the watcher as a task of its own and keeps no handle to it.
void spawn_status_watcher(StatusWatcherEnv env);

}  // namespace ovindra::network
