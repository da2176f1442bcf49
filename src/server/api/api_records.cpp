#include "server/api/api_records.hpp"

#include "server/messages/payloads.hpp"
#include "utils/json/strict_reader.hpp"

namespace ovindra::server::api {

namespace {

using messages::JsonFields;

Read<Json> document(std::string_view body) {
  auto parsed = utils::json::read_strict(body);
  if (!parsed) return unexpected(std::move(parsed).error().message);
  return std::move(parsed).value();
}

Read<std::string> required_string(const JsonFields& fields, std::string_view name) {
  return utils::json::required(fields.string(name), fields, name);
}

Read<std::uint64_t> required_unsigned(const JsonFields& fields, std::string_view name) {
  return utils::json::required(fields.unsigned_integer(name, messages::kMaxU64), fields, name);
}

}  // namespace

std::string to_body(const RegisterRequest& request) {
  Json body{{"device_name", request.device_name},
            {"platform", request.platform},
            {"os_version", request.os_version},
            {"client_version", request.client_version}};
  if (request.enrollment_key) body["enrollment_key"] = *request.enrollment_key;
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string refresh_body(const std::string& refresh_token) {
  return Json{{"refresh_token", refresh_token}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string device_settings_body(bool allow_incoming) { return Json{{"allow_incoming", allow_incoming}}.dump(); }

Read<RegisterResponse> RegisterResponse::read(std::string_view body) {
  const Json value = OVINDRA_TRY(document(body));
  auto fields = OVINDRA_TRY(JsonFields::of(value, "reply"));
  RegisterResponse out;
  out.device_id = OVINDRA_TRY(required_string(fields, "device_id"));
  out.remote_id = OVINDRA_TRY(required_string(fields, "remote_id"));
  out.access_token = OVINDRA_TRY(required_string(fields, "access_token"));
  out.access_token_expires_in = OVINDRA_TRY(required_unsigned(fields, "access_token_expires_in"));
  out.refresh_token = OVINDRA_TRY(required_string(fields, "refresh_token"));
  return out;
}

Read<TokenResponse> TokenResponse::read(std::string_view body) {
  const Json value = OVINDRA_TRY(document(body));
  auto fields = OVINDRA_TRY(JsonFields::of(value, "reply"));
  TokenResponse out;
  out.access_token = OVINDRA_TRY(required_string(fields, "access_token"));
  out.access_token_expires_in = OVINDRA_TRY(required_unsigned(fields, "access_token_expires_in"));
  out.refresh_token = OVINDRA_TRY(required_string(fields, "refresh_token"));
  return out;
}

Read<IceServerList> IceServerList::read(std::string_view body) {
  const Json value = OVINDRA_TRY(document(body));
  auto fields = OVINDRA_TRY(JsonFields::of(value, "reply"));
  IceServerList out;
  out.ice_servers = OVINDRA_TRY(utils::json::required(
      messages::list<signaling::IceServer>(fields, "reply", "ice_servers", messages::read_ice_server), fields,
      "ice_servers"));
  out.expires_in = OVINDRA_TRY(messages::optional_unsigned(fields, "expires_in"));
  return out;
}

std::optional<std::string> error_code(std::string_view body) {
  auto value = document(body);
  if (!value) return std::nullopt;
  auto fields = JsonFields::of(*value, "reply");
  if (!fields) return std::nullopt;
  const Json* error = fields->find("error");
  if (error == nullptr) return std::nullopt;
  auto detail = JsonFields::of(*error, "reply.error");
  if (!detail) return std::nullopt;
  auto code = required_string(*detail, "code");
  if (!code) return std::nullopt;
  return std::move(*code);
}

}  // namespace ovindra::server::api
