/*
 * Maps a refused session request to the reason the session ends with; the named kinds carry no
 * text, while other puts its code into an error text.
 */
#include "server/sessions/session_request.hpp"

namespace ovindra::server::sessions {

signaling::SessionEndReason SessionRequestError::end_reason() const {
  using K = signaling::SessionEndReason::Kind;
  switch (kind) {
    case Kind::offline: return {K::offline, std::nullopt};
    case Kind::busy: return {K::busy, std::nullopt};
    case Kind::incoming_disabled: return {K::incoming_disabled, std::nullopt};
    case Kind::too_many_sessions: return {K::too_many_sessions, std::nullopt};
    case Kind::rate_limited: return {K::rate_limited, std::nullopt};
    case Kind::unreachable: return {K::unreachable, std::nullopt};
    // Leaving the switch here shares the error return below with any value that has no case.
    case Kind::other: break;
  }
  return {K::error, "the server refused the request: " + code};
}

}  // namespace ovindra::server::sessions
