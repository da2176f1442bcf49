#pragma once
// A request to view this screen, from the rendezvous server or the local network, up to its
// end: the admission checks, the registration with a decision deadline, the person's consent in
// the approval window (or the main window), the answer to the viewer, and the hand-over to the
// host session. Each request is one task; run it on a strand of its own.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "base/app_handle.hpp"
#include "device/remote_id.hpp"
#include "session/session_record.hpp"
#include "signaling/signal_channel.hpp"

namespace ovindra::session::host {

inline constexpr std::chrono::milliseconds kLanDecisionTime = std::chrono::seconds(30);

// A request through the rendezvous server, on the channel opened for its session id (a channel
// without a peer address). `remote_id` is none when the server's text is no Remote ID; `name`
// is the requester's device name as the server sent it, cleaned here; `decision_time` follows the
// server's accept time-out. Returns when the session has ended.
boost::asio::awaitable<void> serve_server_request(base::AppHandle& app, signaling::SignalChannel channel,
                                                  std::optional<device::RemoteId> remote_id,
                                                  std::optional<std::string> name,
                                                  std::chrono::milliseconds decision_time);

// Both roads end here. It answers every refusal with a reject before the channel closes, and it
// is the only finisher of the host session it registers.
boost::asio::awaitable<void> run_incoming(base::AppHandle& app, signaling::SignalChannel channel, SessionPeer peer,
                                          std::chrono::milliseconds decision_time);

}  // namespace ovindra::session::host
