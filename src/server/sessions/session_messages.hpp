#pragma once
// How a relayed session's signal messages become "session." messages for the server, and how the
// server's per-session messages become signal messages again.

#include <optional>
#include <string>
#include <vector>

#include "server/messages/envelope.hpp"
#include "signaling/signal_message.hpp"

namespace ovindra::server::sessions {

// The message for the server, or none for a kind the server never gets (hello, iceServers, ended,
// a reject for timeout, a blank candidate). An encoding failure is logged and sends nothing.
std::optional<messages::Encoded> encode_session_message(const std::string& session_id,
                                                        const signaling::SignalMessage& message);

// What one per-session message from the server means for the session; `incoming` tells whether
// this computer hosts it. Unreadable payloads are logged as the protocol says.
std::vector<signaling::SignalMessage> decode_session_message(const messages::Incoming& message, bool incoming);

// The end a "session.ended" reason gives; `by_this_side` when the server says this side ended it.
signaling::SignalMessage session_ended_message(const std::string& reason, bool by_this_side);

}  // namespace ovindra::server::sessions
