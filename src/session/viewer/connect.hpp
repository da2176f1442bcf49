#pragma once
// Starting a viewer session: the target check, the registration and the task that finds the
// other computer (through the rendezvous server, else by a look-up on the LAN, or straight at
// an address), opens the signal channel, introduces this computer on the LAN, runs the session
// loop and finishes the session.

#include <boost/asio/awaitable.hpp>
#include <boost/uuid/uuid.hpp>

#include <memory>
#include <string_view>

#include "base/app_handle.hpp"
#include "base/error.hpp"
#include "session/session_clock.hpp"
#include "session/session_command.hpp"
#include "session/session_record.hpp"
#include "session/viewer/target.hpp"
#include "session/viewer/viewer_services.hpp"

namespace ovindra::session::viewer {

// The new session's first snapshot; `ownId` for this computer's own ID, `sessionBusy` while a
// session runs. The connect task is started before it returns.
Result<SessionSnapshot> connect(base::AppHandle& app, std::string_view target);

// The only finisher of its session: every road ends with SessionManager::finish. It never
// retries a road. Until the channel is open each step runs beside the wait for End, which wins.
boost::asio::awaitable<void> run_connect(base::AppHandle& app, SessionTarget target, boost::uuids::uuid session_id,
                                         CommandReceiver commands, std::shared_ptr<ViewerServices> services,
                                         SessionClock& clock);

}  // namespace ovindra::session::viewer
