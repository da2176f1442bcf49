#pragma once
// device.json: this installation's Remote ID, when it was made and where it came from.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "device/remote_id.hpp"
#include "utils/json/json_store.hpp"

namespace ovindra::device {

enum class RemoteIdSource { Local, Server };

struct DeviceIdentity {
  std::uint32_t version = 1;  // read back as stored, never compared
  RemoteId remote_id;
  std::int64_t created_at_ms = 0;
  RemoteIdSource source = RemoteIdSource::Local;

  bool operator==(const DeviceIdentity&) const = default;
};

namespace identity {

inline constexpr std::string_view log_target = "ovindra_lib::device::identity";

utils::json::Json to_json(const DeviceIdentity& identity);
// `version`, `remoteId` and `createdAtMs` are required; a missing `source` means local.
utils::json::Decoded<DeviceIdentity> from_json(const utils::json::Json& value);

// Reads device.json; draws and saves a new local identity when the file is missing or undecodable.
Result<DeviceIdentity> load_or_create(const std::filesystem::path& file);

// Takes the server's ID (source server) and saves it; false when the identity already had exactly
// that. After a failed save the identity in memory already carries the new ID.
Result<bool> adopt_server_id(DeviceIdentity& identity, const std::filesystem::path& file, RemoteId server_id);

}  // namespace identity
}  // namespace ovindra::device
