#pragma once
// The record of the program's one session, as the manager keeps it and the pages receive it.

#include <boost/uuid/uuid.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/remote_id.hpp"
#include "signaling/session_values.hpp"

namespace ovindra::session {

using signaling::IceServer;
using signaling::SessionEndReason;
using signaling::WebCandidate;
using EndKind = SessionEndReason::Kind;

enum class SessionRole { host, viewer };

// The numbers are the stored values; a session moves forward only.
enum class SessionPhase { resolving, connecting, awaiting_approval, negotiating, active, ended };

// The other computer as known so far.
struct SessionPeer {
  std::optional<device::RemoteId> remote_id;
  std::optional<std::string> name;
  std::optional<std::string> address;  // "192.168.1.20:47800"

  bool operator==(const SessionPeer&) const = default;
};

// Plain data: every change goes through the manager, and the pages always get the whole record.
struct SessionSnapshot {
  boost::uuids::uuid id{};
  SessionRole role = SessionRole::viewer;
  SessionPhase phase = SessionPhase::resolving;
  SessionPeer peer;
  std::int64_t created_at_ms = 0;
  std::optional<std::int64_t> connected_at_ms;
  std::optional<std::int64_t> decision_deadline_ms;
  std::optional<std::string> offer_sdp;
  std::uint32_t offer_revision = 0;
  bool relay_only = false;
  bool via_server = false;
  std::optional<std::vector<IceServer>> ice_servers;
  bool control_allowed = false;
  std::optional<std::string> verification_code;
  bool approval_in_window = false;
  std::optional<std::string> peer_app_version;
  std::optional<SessionEndReason> end;  // only in phase ended

  bool operator==(const SessionSnapshot&) const = default;
};

// One candidate of the host for the viewer's web view.
struct RemoteCandidateEvent {
  boost::uuids::uuid session_id{};
  WebCandidate candidate;
};

const char* role_text(SessionRole role);
// "Host", "Viewer".
const char* role_log_form(SessionRole role);
const char* phase_text(SessionPhase phase);
const char* end_kind_text(EndKind kind);
// "LocalEnded"; an error end also carries its message, made safe for one log line.
std::string end_log_form(const SessionEndReason& reason);

SessionEndReason end_reason(EndKind kind);
SessionEndReason error_end(std::string message);

// Every key always present, absent values as null, keys in the record's order.
nlohmann::ordered_json to_json(const SessionPeer& peer);
nlohmann::ordered_json to_json(const SessionEndReason& reason);
nlohmann::ordered_json to_json(const IceServer& server);
nlohmann::ordered_json to_json(const WebCandidate& candidate);
nlohmann::ordered_json to_json(const SessionSnapshot& snapshot);
nlohmann::ordered_json to_json(const RemoteCandidateEvent& event);

}  // namespace ovindra::session
