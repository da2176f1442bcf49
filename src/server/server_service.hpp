#pragma once
// The application-wide rendezvous service, in its least form: it keeps its status and takes the
// wake-ups of the settings and the commands, but opens no connection yet, so its state stays
// "connecting".

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/app_handle.hpp"
#include "base/expected.hpp"
#include "server/server_status.hpp"
#include "signaling/session_values.hpp"

namespace ovindra::server {

class ServerService {
 public:
  // `address` is the server's host and port, or the stored setting when that is no valid address.
  ServerService(base::AppHandle& app, std::string address);

  ServerStatus status() const;
  bool is_online() const { return status().state == ServerState::Online; }

  // Each stores at most one wake-up for the connection run.
  void request_reconnect() { reconnect_wanted_.store(true); }
  void request_incoming_setting_push() { incoming_push_wanted_.store(true); }

  // Starts the connection supervisor; without a signalling client nothing is started.
  void start(base::AppHandle& app);

  // The session's current ICE servers (fresh TURN credentials) from the server, or why not.
  boost::asio::awaitable<Expected<std::vector<signaling::IceServer>, std::string>> session_ice_servers(
      std::string session_id);

 private:
  mutable std::shared_mutex status_mutex_;
  ServerStatus status_;
  std::atomic<bool> reconnect_wanted_{false};
  std::atomic<bool> incoming_push_wanted_{false};
};

}  // namespace ovindra::server
