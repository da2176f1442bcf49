#pragma once
// The host session run over the seams it is given (run_seams.hpp): set-up and offer, the loop
// over its sources, the deadlines with their ICE restarts, the TURN renewal and the ending.
// run.hpp gives it the runtime's seams.

#include <boost/asio/awaitable.hpp>
#include <boost/uuid/uuid.hpp>

#include <string>
#include <vector>

#include "base/app_handle.hpp"
#include "session/host/run_seams.hpp"
#include "session/session_command.hpp"
#include "session/session_record.hpp"
#include "signaling/signal_channel.hpp"

namespace ovindra::session::host {

struct RunStart {
  signaling::SignalChannel channel;
  Instant accepted_at;
  std::vector<IceServer> ice_servers;
  boost::uuids::uuid session_id{};
  CommandReceiver& commands;
  bool control_allowed = false;
  std::vector<std::string> local_addresses;  // the usable IPv4 addresses of the network status
  bool relay_only_requested = false;         // counts only through the server
};

boost::asio::awaitable<SessionEndReason> run_session(base::AppHandle& app, RunSeams seams, RunStart start);

// Relay-only is asked for by exactly "1" in OVINDRA_HOST_RELAY_ONLY.
bool relay_only_variable(const char* value);

}  // namespace ovindra::session::host
