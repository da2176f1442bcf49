#pragma once
// The rendezvous server's address: checked, normalised, and turned into the addresses the
// rendezvous service connects to.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace ovindra::storage::settings {

struct ServerAddress {
  std::string url;        // "https://server:3477": no path, no trailing "/", no default port
  std::string api_base;   // url + "/api/v1"
  std::string ws_url;     // "wss://server:3477/api/v1/ws" ("ws" for http)
  std::string host_port;  // "server:3477"

  bool operator==(const ServerAddress&) const = default;
};

// https with any host, or http with exactly localhost, 127.0.0.1 or [::1]; no user, query, fragment
// or path. Validation errors with key "serverUrl" or "serverUrlInsecure".
Result<ServerAddress> parse_server_url(std::string_view text);

}  // namespace ovindra::storage::settings
