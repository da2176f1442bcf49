#pragma once
// The viewer's side of a session once its signal channel is open. For now it waits for the
// host's decision only: a refusal, the host's goodbye or the person's End ends the session; the
// negotiation after an acceptance is not built yet, so an acceptance ends it with an error.

#include <boost/asio/awaitable.hpp>
#include <boost/uuid/uuid.hpp>

#include "base/app_handle.hpp"
#include "session/session_command.hpp"
#include "session/session_record.hpp"
#include "session/viewer/target.hpp"
#include "signaling/signal_channel.hpp"

namespace ovindra::session::viewer {

boost::asio::awaitable<SessionEndReason> run(base::AppHandle& app, signaling::SignalChannel channel,
                                             SessionTarget target, CommandReceiver& commands,
                                             boost::uuids::uuid session_id);

}  // namespace ovindra::session::viewer
