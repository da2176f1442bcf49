#pragma once
// The bodies of the rendezvous HTTPS API: requests written as compact JSON with their keys in
// order, replies read strictly (a missing key, a wrong type or trailing text makes them unreadable;
// other keys are ignored).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/messages/record_fields.hpp"
#include "signaling/session_values.hpp"

namespace ovindra::server::api {

using messages::Json;
using messages::Read;

struct RegisterRequest {
  std::string device_name;
  std::string platform = "linux";
  std::string os_version;
  std::string client_version;
  std::optional<std::string> enrollment_key;  // left out when absent
};
std::string to_body(const RegisterRequest& request);
std::string refresh_body(const std::string& refresh_token);
std::string device_settings_body(bool allow_incoming);

struct RegisterResponse {
  std::string device_id;
  std::string remote_id;
  std::string access_token;
  std::uint64_t access_token_expires_in = 0;
  std::string refresh_token;
  static Read<RegisterResponse> read(std::string_view body);
};

struct TokenResponse {
  std::string access_token;
  std::uint64_t access_token_expires_in = 0;
  std::string refresh_token;
  static Read<TokenResponse> read(std::string_view body);
};

struct IceServerList {
  std::vector<signaling::IceServer> ice_servers;
  std::optional<std::uint64_t> expires_in;
  static Read<IceServerList> read(std::string_view body);
};

// The "error"."code" of an error reply, or none when the body holds no such record.
std::optional<std::string> error_code(std::string_view body);

}  // namespace ovindra::server::api
