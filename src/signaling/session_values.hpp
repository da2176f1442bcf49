#pragma once
// Values that signal messages carry between the session engine and the rendezvous server.
// They travel inside the program only; this module never writes them as JSON.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovindra::signaling {

// One STUN or TURN server of a session. The credential never reaches a log.
struct IceServer {
  std::vector<std::string> urls;
  std::optional<std::string> username;
  std::optional<std::string> credential;

  bool operator==(const IceServer&) const = default;
};

// An ICE candidate as the viewer's web view gives it.
struct WebCandidate {
  std::string candidate;
  std::optional<std::string> sdp_mid;
  std::optional<std::uint32_t> sdp_m_line_index;
  std::optional<std::string> username_fragment;

  bool operator==(const WebCandidate&) const = default;
};

enum class ConnectionType { direct, relay, unknown };
// By position: the texts of a ConnectionType wherever it is written.
inline constexpr std::array<std::string_view, 3> kConnectionTypeTexts = {"direct", "relay", "unknown"};

struct SessionEndReason {
  enum class Kind {
    local_ended, remote_ended, declined, timeout, busy, wrong_id, incompatible, cancelled, not_found,
    unreachable, connection_lost, no_direct_path, viewer_no_response, no_offer, host_start_failed,
    answer_failed, display_disconnected, discovery_unavailable, offline, incoming_disabled, rate_limited,
    too_many_sessions, terminated, error,
  };
  Kind kind = Kind::error;
  std::optional<std::string> message;  // only for error

  bool operator==(const SessionEndReason&) const = default;
};

}  // namespace ovindra::signaling
