#include "server/messages/payloads.hpp"

namespace ovindra::server::messages {

namespace {

constexpr std::string_view kPayload = "payload";

Read<JsonFields> record(const Json& value, const std::string& where) { return JsonFields::of(value, where); }

Read<std::string> required_string(const JsonFields& fields, std::string_view name) {
  return utils::json::required(fields.string(name), fields, name);
}

Read<std::uint64_t> required_unsigned(const JsonFields& fields, std::string_view name) {
  return utils::json::required(fields.unsigned_integer(name, kMaxU64), fields, name);
}

Read<std::uint32_t> read_u32(const Json& value, const std::string& where) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > kMaxU32)
    return unexpected(where + ": expected an integer from 0 to " + std::to_string(kMaxU32));
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

Read<std::string> read_text(const Json& value, const std::string& where) {
  if (!value.is_string()) return unexpected(where + ": expected a string");
  return value.get<std::string>();
}

Read<Party> read_party(const Json& value, const std::string& where) {
  auto fields = OVINDRA_TRY(record(value, where));
  Party party;
  party.remote_id = OVINDRA_TRY(or_default(fields.string("remote_id"), std::string()));
  party.device_name = OVINDRA_TRY(optional_string(fields, "device_name"));
  return party;
}

Read<ActiveSession> read_active_session(const Json& value, const std::string& where) {
  auto fields = OVINDRA_TRY(record(value, where));
  ActiveSession session;
  session.session_id = OVINDRA_TRY(required_string(fields, "session_id"));
  session.role = OVINDRA_TRY(or_default(fields.string("role"), std::string()));
  session.state = OVINDRA_TRY(or_default(fields.string("state"), std::string()));
  return session;
}

Read<std::vector<signaling::IceServer>> read_ice_server_list(const JsonFields& fields, const std::string& where) {
  return or_default(list<signaling::IceServer>(fields, where, "ice_servers", read_ice_server),
                    std::vector<signaling::IceServer>());
}

}  // namespace

Read<signaling::IceServer> read_ice_server(const Json& value, const std::string& where) {
  auto fields = OVINDRA_TRY(record(value, where));
  signaling::IceServer server;
  server.urls = OVINDRA_TRY(utils::json::required(list<std::string>(fields, where, "urls", read_text), fields, "urls"));
  server.username = OVINDRA_TRY(optional_string(fields, "username"));
  server.credential = OVINDRA_TRY(optional_string(fields, "credential"));
  return server;
}

Read<AuthRequired> AuthRequired::read(const Json& payload) {
  auto fields = OVINDRA_TRY(record(payload, std::string(kPayload)));
  AuthRequired out;
  out.supported_versions = OVINDRA_TRY(
      or_default(list<std::uint32_t>(fields, kPayload, "supported_versions", read_u32), std::vector<std::uint32_t>()));
  return out;
}

Read<AuthFailed> AuthFailed::read(const Json& payload) {
  auto fields = OVINDRA_TRY(record(payload, std::string(kPayload)));
  AuthFailed out;
  out.code = OVINDRA_TRY(required_string(fields, "code"));
  out.retry_after_ms = OVINDRA_TRY(optional_unsigned(fields, "retry_after_ms"));
  return out;
}

Read<Registered> Registered::read(const Json& payload) {
  auto fields = OVINDRA_TRY(record(payload, std::string(kPayload)));
  Registered out;
  out.remote_id = OVINDRA_TRY(required_string(fields, "remote_id"));
  out.heartbeat_interval_ms = OVINDRA_TRY(required_unsigned(fields, "heartbeat_interval_ms"));
  out.heartbeat_timeout_ms = OVINDRA_TRY(required_unsigned(fields, "heartbeat_timeout_ms"));
  out.active_sessions = OVINDRA_TRY(or_default(
      list<ActiveSession>(fields, kPayload, "active_sessions", read_active_session), std::vector<ActiveSession>()));
  return out;
}

Read<Disconnect> Disconnect::read(const Json& payload) {
  auto fields = OVINDRA_TRY(record(payload, std::string(kPayload)));
  Disconnect out;
  out.reason = OVINDRA_TRY(required_string(fields, "reason"));
  out.reconnect = OVINDRA_TRY(or_default(fields.boolean("reconnect"), false));
  out.retry_after_ms = OVINDRA_TRY(optional_unsigned(fields, "retry_after_ms"));
  return out;
}

Read<ErrorPayload> ErrorPayload::read(const Json& payload) {
  auto fields = OVINDRA_TRY(record(payload, std::string(kPayload)));
  ErrorPayload out;
  out.code = OVINDRA_TRY(required_string(fields, "code"));
  out.message = OVINDRA_TRY(optional_string(fields, "message"));
  return out;
}

Read<SessionCreated> SessionCreated::read(const Json& payload) {
  auto fields = OVINDRA_TRY(record(payload, std::string(kPayload)));
  auto session_id = OVINDRA_TRY(required_string(fields, "session_id"));
  return SessionCreated{std::move(session_id)};
}

Read<SessionIncoming> SessionIncoming::read(const Json& payload) {
  auto fields = OVINDRA_TRY(record(payload, std::string(kPayload)));
  SessionIncoming out;
  out.session_id = OVINDRA_TRY(required_string(fields, "session_id"));
  const Json* initiator = fields.find("initiator");
  if (initiator == nullptr) return unexpected(fields.problem("initiator", "missing"));
  out.initiator = OVINDRA_TRY(read_party(*initiator, nested_where(kPayload, "initiator")));
  out.accept_timeout_ms = OVINDRA_TRY(optional_unsigned(fields, "accept_timeout_ms"));
  return out;
}

Read<SessionAccepted> SessionAccepted::read(const Json& payload) {
  auto fields = OVINDRA_TRY(record(payload, std::string(kPayload)));
  SessionAccepted out;
  if (const Json* target = fields.find("target"))
    out.target = OVINDRA_TRY(read_party(*target, nested_where(kPayload, "target")));
  const Json* servers = fields.find("ice_servers");
  if (servers == nullptr) return unexpected(fields.problem("ice_servers", "missing"));
  const std::string inner = nested_where(kPayload, "ice_servers");
  auto inner_fields = OVINDRA_TRY(record(*servers, inner));
  out.ice_servers = OVINDRA_TRY(read_ice_server_list(inner_fields, inner));
  return out;
}

Read<SessionEnded> SessionEnded::read(const Json& payload) {
  auto fields = OVINDRA_TRY(record(payload, std::string(kPayload)));
  SessionEnded out;
  out.reason = OVINDRA_TRY(or_default(fields.string("reason"), std::string()));
  out.ended_by = OVINDRA_TRY(optional_string(fields, "ended_by"));
  return out;
}

Read<SessionError> SessionError::read(const Json& payload) {
  auto fields = OVINDRA_TRY(record(payload, std::string(kPayload)));
  SessionError out;
  out.code = OVINDRA_TRY(required_string(fields, "code"));
  out.retry_after_ms = OVINDRA_TRY(optional_unsigned(fields, "retry_after_ms"));
  return out;
}

Read<Sdp> Sdp::read(const Json& payload) {
  auto fields = OVINDRA_TRY(record(payload, std::string(kPayload)));
  auto sdp = OVINDRA_TRY(required_string(fields, "sdp"));
  return Sdp{std::move(sdp)};
}

Read<IceCandidate> IceCandidate::read(const Json& payload) {
  auto fields = OVINDRA_TRY(record(payload, std::string(kPayload)));
  IceCandidate out;
  out.candidate = OVINDRA_TRY(required_string(fields, "candidate"));
  out.sdp_mid = OVINDRA_TRY(optional_string(fields, "sdp_mid"));
  if (auto index = OVINDRA_TRY(optional_unsigned(fields, "sdp_m_line_index", kMaxU32)))
    out.sdp_m_line_index = static_cast<std::uint32_t>(*index);
  out.username_fragment = OVINDRA_TRY(optional_string(fields, "username_fragment"));
  return out;
}

Json to_json(const Sdp& sdp) { return Json{{"sdp", sdp.sdp}}; }

Json to_json(const IceCandidate& candidate) {
  Json out{{"candidate", candidate.candidate}};
  if (candidate.sdp_mid) out["sdp_mid"] = *candidate.sdp_mid;
  if (candidate.sdp_m_line_index) out["sdp_m_line_index"] = *candidate.sdp_m_line_index;
  if (candidate.username_fragment) out["username_fragment"] = *candidate.username_fragment;
  return out;
}

}  // namespace ovindra::server::messages
