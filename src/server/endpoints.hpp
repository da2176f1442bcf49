#pragma once
// The addresses of the rendezvous server as the settings give them, and this computer as it is
// described to the server at registration and in "device.register".

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "device/host_info.hpp"
#include "storage/settings/settings.hpp"

namespace ovindra::server {

struct DeviceDescription {
  std::string device_name;     // the computer name, cleaned; "Computer" when nothing is left
  std::string os_version;      // cleaned; "linux" when nothing is left
  std::string client_version;  // letters, digits, '+', '-', '.', at most 32; "0" when nothing is left

  DeviceDescription(std::string_view computer_name, std::string_view os_text, std::string_view version_text);

  // Drops control and bidirectional formatting characters, trims white space, keeps 64 characters.
  static std::string clean_text(std::string_view text);

  bool operator==(const DeviceDescription&) const = default;
};

struct ServerEndpoints {
  std::string server_base;  // "https://host:3477"; also the key of the stored login
  std::string api_base;     // server_base + "/api/v1"
  std::string ws_url;       // "wss://host:3477/api/v1/ws" ("ws" for an http address)
  std::string authority;    // "host:3477", as the status shows it
  DeviceDescription device;
};

// Made fresh for every use, from the settings (`serverUrl`, `computerName`) and the host information.
Result<ServerEndpoints> endpoints_from_settings(const storage::settings::Settings& settings,
                                                const device::HostInfo& host, std::string_view version);

}  // namespace ovindra::server
