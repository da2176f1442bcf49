#pragma once
// The payload records of the rendezvous protocol, read by the shared reading rules. Members are
// declared in the order the server's tables give them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/messages/record_fields.hpp"
#include "signaling/session_values.hpp"

namespace ovindra::server::messages {

// Each `read` takes the envelope's payload value; a payload that is no object cannot be read.

struct AuthRequired {
  std::vector<std::uint32_t> supported_versions;
  static Read<AuthRequired> read(const Json& payload);
};

struct AuthFailed {
  std::string code;
  std::optional<std::uint64_t> retry_after_ms;
  static Read<AuthFailed> read(const Json& payload);
};

struct ActiveSession {
  std::string session_id;
  std::string role;
  std::string state;
};

struct Registered {
  std::string remote_id;
  std::uint64_t heartbeat_interval_ms = 0;
  std::uint64_t heartbeat_timeout_ms = 0;
  std::vector<ActiveSession> active_sessions;
  static Read<Registered> read(const Json& payload);
};

struct Disconnect {
  std::string reason;
  bool reconnect = false;
  std::optional<std::uint64_t> retry_after_ms;
  static Read<Disconnect> read(const Json& payload);
};

struct ErrorPayload {
  std::string code;
  std::optional<std::string> message;
  static Read<ErrorPayload> read(const Json& payload);
};

struct SessionCreated {
  std::string session_id;
  static Read<SessionCreated> read(const Json& payload);
};

struct Party {
  std::string remote_id;
  std::optional<std::string> device_name;
};

struct SessionIncoming {
  std::string session_id;
  Party initiator;
  std::optional<std::uint64_t> accept_timeout_ms;
  static Read<SessionIncoming> read(const Json& payload);
};

// The server's "session.accept": the list sits inside an object of its own under "ice_servers".
struct SessionAccepted {
  Party target;
  std::vector<signaling::IceServer> ice_servers;
  static Read<SessionAccepted> read(const Json& payload);
};

struct SessionEnded {
  std::string reason;
  std::optional<std::string> ended_by;
  static Read<SessionEnded> read(const Json& payload);
};

// Also the payload of "permission.denied".
struct SessionError {
  std::string code;
  std::optional<std::uint64_t> retry_after_ms;
  static Read<SessionError> read(const Json& payload);
};

struct Sdp {
  std::string sdp;
  static Read<Sdp> read(const Json& payload);
};

struct IceCandidate {
  std::string candidate;
  std::optional<std::string> sdp_mid;
  std::optional<std::uint32_t> sdp_m_line_index;
  std::optional<std::string> username_fragment;
  static Read<IceCandidate> read(const Json& payload);
};

// "urls" must be an array of texts; "username" and "credential" are optional texts.
Read<signaling::IceServer> read_ice_server(const Json& value, const std::string& where);

// The optional members are left out when absent, never written as null.
Json to_json(const Sdp& sdp);
Json to_json(const IceCandidate& candidate);

}  // namespace ovindra::server::messages
