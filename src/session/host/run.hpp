#pragma once
// The host's side of a session after the person here accepted it: the WebRTC peer as the
// offerer, the screen once the viewer connects, the viewer's input while control is allowed,
// ICE restarts through the server, renewed TURN credentials, and the ending with bye. Awaited
// inside the incoming request's task, which finishes the session with the returned reason.

#include <boost/asio/awaitable.hpp>
#include <boost/uuid/uuid.hpp>

#include <chrono>
#include <vector>

#include "base/app_handle.hpp"
#include "session/session_command.hpp"
#include "session/session_record.hpp"
#include "signaling/signal_channel.hpp"

namespace ovindra::session::host {

// Never fails otherwise: every failure becomes the end reason. `accepted_at` is taken right
// after the accept message was sent; `ice_servers` is empty on the LAN and when the server sent
// none.
boost::asio::awaitable<SessionEndReason> run(base::AppHandle& app, signaling::SignalChannel channel,
                                             std::chrono::steady_clock::time_point accepted_at,
                                             std::vector<IceServer> ice_servers, boost::uuids::uuid session_id,
                                             CommandReceiver& commands, bool control_allowed);

}  // namespace ovindra::session::host
