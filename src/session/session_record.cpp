#include "session/session_record.hpp"

#include <array>

#include "utils/logging/log.hpp"
#include "utils/uuid_text.hpp"

namespace ovindra::session {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<const char*, 24> kEndKindTexts = {
    "localEnded",   "remoteEnded",      "declined",       "timeout",          "busy",
    "wrongId",      "incompatible",     "cancelled",      "notFound",         "unreachable",
    "connectionLost", "noDirectPath",   "viewerNoResponse", "noOffer",        "hostStartFailed",
    "answerFailed", "displayDisconnected", "discoveryUnavailable", "offline", "incomingDisabled",
    "rateLimited",  "tooManySessions",  "terminated",     "error"};
static_assert(static_cast<std::size_t>(EndKind::error) + 1 == kEndKindTexts.size());

template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

const char* role_text(SessionRole role) { return role == SessionRole::host ? "host" : "viewer"; }

const char* role_log_form(SessionRole role) { return role == SessionRole::host ? "Host" : "Viewer"; }

const char* phase_text(SessionPhase phase) {
  constexpr std::array<const char*, 6> texts = {"resolving", "connecting", "awaitingApproval",
                                                "negotiating", "active", "ended"};
  return texts[static_cast<std::size_t>(phase)];
}

const char* end_kind_text(EndKind kind) { return kEndKindTexts[static_cast<std::size_t>(kind)]; }

std::string end_log_form(const SessionEndReason& reason) {
  std::string name = end_kind_text(reason.kind);
  name.front() = static_cast<char>(name.front() - 'a' + 'A');
  if (reason.kind != EndKind::error) return name;
  return name + " { message: \"" + utils::logging::untrusted(reason.message.value_or("")) + "\" }";
}

SessionEndReason end_reason(EndKind kind) { return SessionEndReason{kind, std::nullopt}; }

SessionEndReason error_end(std::string message) { return SessionEndReason{EndKind::error, std::move(message)}; }

Json to_json(const SessionPeer& peer) {
  return {{"remoteId", peer.remote_id ? Json(peer.remote_id->plain()) : Json(nullptr)},
          {"name", optional_json(peer.name)},
          {"address", optional_json(peer.address)}};
}

Json to_json(const SessionEndReason& reason) {
  Json json{{"kind", end_kind_text(reason.kind)}};
  // Only an error carries a message, and it always does.
  if (reason.kind == EndKind::error) json["message"] = reason.message.value_or("");
  return json;
}

Json to_json(const IceServer& server) {
  return {{"urls", server.urls}, {"username", optional_json(server.username)},
          {"credential", optional_json(server.credential)}};
}

Json to_json(const WebCandidate& candidate) {
  return {{"candidate", candidate.candidate},
          {"sdpMid", optional_json(candidate.sdp_mid)},
          {"sdpMLineIndex", optional_json(candidate.sdp_m_line_index)},
          {"usernameFragment", optional_json(candidate.username_fragment)}};
}

Json to_json(const SessionSnapshot& snapshot) {
  Json ice_servers = nullptr;
  if (snapshot.ice_servers) {
    ice_servers = Json::array();
    for (const auto& server : *snapshot.ice_servers) ice_servers.push_back(to_json(server));
  }
  return {{"id", utils::uuid_text(snapshot.id)},
          {"role", role_text(snapshot.role)},
          {"phase", phase_text(snapshot.phase)},
          {"peer", to_json(snapshot.peer)},
          {"createdAtMs", snapshot.created_at_ms},
          {"connectedAtMs", optional_json(snapshot.connected_at_ms)},
          {"decisionDeadlineMs", optional_json(snapshot.decision_deadline_ms)},
          {"offerSdp", optional_json(snapshot.offer_sdp)},
          {"offerRevision", snapshot.offer_revision},
          {"relayOnly", snapshot.relay_only},
          {"viaServer", snapshot.via_server},
          {"iceServers", std::move(ice_servers)},
          {"controlAllowed", snapshot.control_allowed},
          {"verificationCode", optional_json(snapshot.verification_code)},
          {"approvalInWindow", snapshot.approval_in_window},
          {"peerAppVersion", optional_json(snapshot.peer_app_version)},
          {"end", snapshot.end ? to_json(*snapshot.end) : Json(nullptr)}};
}

Json to_json(const RemoteCandidateEvent& event) {
  return {{"sessionId", utils::uuid_text(event.session_id)}, {"candidate", to_json(event.candidate)}};
}

}  // namespace ovindra::session
