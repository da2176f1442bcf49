#pragma once
// The viewer's session loop once its signal channel is open: it relays between the host and
// the web view (Negotiation decides; this loop does the waiting, the sending and the
// publishing) and returns the session's end. The connect task finishes the session with it.

#include <boost/asio/awaitable.hpp>
#include <boost/uuid/uuid.hpp>

#include <memory>
#include <string>

#include "base/app_handle.hpp"
#include "session/session_clock.hpp"
#include "session/session_command.hpp"
#include "session/session_record.hpp"
#include "session/viewer/target.hpp"
#include "session/viewer/viewer_services.hpp"
#include "signaling/signal_channel.hpp"

namespace ovindra::session::viewer {

// A channel without a peer address goes through the rendezvous server. Each wait takes a
// command first, then a message from the host, then the wake-up time.
boost::asio::awaitable<SessionEndReason> run(base::AppHandle& app, signaling::SignalChannel channel,
                                             SessionTarget target, CommandReceiver& commands,
                                             boost::uuids::uuid session_id, std::shared_ptr<ViewerServices> services,
                                             SessionClock& clock);

// Asks the server for fresh TURN credentials and hands the outcome to the session as
// IceServersRenewed; a session that has ended meanwhile drops it. Started detached.
boost::asio::awaitable<void> renew_turn_credentials(base::AppHandle& app, boost::uuids::uuid session_id,
                                                    std::string server_session_id,
                                                    std::shared_ptr<ViewerServices> services);

}  // namespace ovindra::session::viewer
