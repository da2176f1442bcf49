#pragma once
// How a host's refusal reads as the end of the asking session.

#include "session/session_record.hpp"
#include "signaling/signal_message.hpp"

namespace ovindra::session {

SessionEndReason refusal_end_reason(signaling::RejectReason reason);

}  // namespace ovindra::session
