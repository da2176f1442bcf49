#include "session/refusal.hpp"

namespace ovindra::session {

SessionEndReason refusal_end_reason(signaling::RejectReason reason) {
  using signaling::RejectReason;
  switch (reason) {
    case RejectReason::declined: return end_reason(EndKind::declined);
    case RejectReason::timeout: return end_reason(EndKind::timeout);
    case RejectReason::busy: return end_reason(EndKind::busy);
    case RejectReason::wrong_id: return end_reason(EndKind::wrong_id);
    case RejectReason::incompatible: return end_reason(EndKind::incompatible);
    case RejectReason::disabled: return end_reason(EndKind::incoming_disabled);
    case RejectReason::bad_request: break;
  }
  return error_end("the other computer refused the request");
}

}  // namespace ovindra::session
