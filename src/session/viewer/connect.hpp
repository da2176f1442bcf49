#pragma once
// Starting a viewer session: the target check, the registration and the task that finds the
// other computer, opens the signal channel and finishes the session.

#include <boost/asio/awaitable.hpp>
#include <boost/uuid/uuid.hpp>

#include <string_view>

#include "base/app_handle.hpp"
#include "base/error.hpp"
#include "session/session_command.hpp"
#include "session/session_record.hpp"
#include "session/viewer/target.hpp"

namespace ovindra::session::viewer {

// The new session's first snapshot; `ownId` for this computer's own ID, `sessionBusy` while a
// session runs. The connect task is started before it returns.
Result<SessionSnapshot> connect(base::AppHandle& app, std::string_view target);

// The only finisher of its session: every road ends with SessionManager::finish.
boost::asio::awaitable<void> run_connect(base::AppHandle& app, SessionTarget target, boost::uuids::uuid session_id,
                                         CommandReceiver commands);

}  // namespace ovindra::session::viewer
