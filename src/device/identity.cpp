#include "device/identity.hpp"

#include <array>
#include <limits>

#include "base/clock.hpp"
#include "utils/json/json_fields.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::device::identity {

namespace {

constexpr std::array<std::string_view, 2> source_texts = {"local", "server"};

Result<DeviceIdentity> create_and_save(const std::filesystem::path& file) {
  const RemoteId id = remote_id::generate();
  DeviceIdentity identity{1, id, base::now_ms(), RemoteIdSource::Local};
  OVINDRA_TRY(utils::json::save_json_file(file, to_json(identity)));
  return identity;
}

}  // namespace

utils::json::Json to_json(const DeviceIdentity& identity) {
  return {{"version", identity.version},
          {"remoteId", identity.remote_id},
          {"createdAtMs", identity.created_at_ms},
          {"source", source_texts[static_cast<std::size_t>(identity.source)]}};
}

utils::json::Decoded<DeviceIdentity> from_json(const utils::json::Json& value) {
  const auto fields = OVINDRA_TRY(utils::json::JsonFields::of(value));
  const auto version = OVINDRA_TRY(
      utils::json::required(fields.unsigned_integer("version", std::numeric_limits<std::uint32_t>::max()), fields, "version"));
  const auto id =
      OVINDRA_TRY(utils::json::required(fields.parsed("remoteId", remote_id::from_json<utils::json::Json>), fields, "remoteId"));
  const auto created = OVINDRA_TRY(utils::json::required(fields.signed_integer("createdAtMs"), fields, "createdAtMs"));
  const auto source = OVINDRA_TRY(fields.one_of("source", source_texts));
  return DeviceIdentity{static_cast<std::uint32_t>(version), id, created,
                        source ? static_cast<RemoteIdSource>(*source) : RemoteIdSource::Local};
}

Result<DeviceIdentity> load_or_create(const std::filesystem::path& file) {
  auto outcome = OVINDRA_TRY(utils::json::load_json_file<DeviceIdentity>(file, from_json));
  if (auto* loaded = std::get_if<utils::json::Loaded<DeviceIdentity>>(&outcome)) return loaded->value;
  const DeviceIdentity identity = OVINDRA_TRY(create_and_save(file));
  const std::string grouped = remote_id::format(identity.remote_id);
  if (auto* corrupt = std::get_if<utils::json::Corrupt>(&outcome)) {
    utils::logging::error(log_target, "device identity was corrupted (" + corrupt->error + "); old file kept at " +
                                          corrupt->moved_to.string() + "; new Remote ID " + grouped);
  } else {
    utils::logging::info(log_target, "generated new Remote ID " + grouped);
  }
  return identity;
}

Result<bool> adopt_server_id(DeviceIdentity& identity, const std::filesystem::path& file, RemoteId server_id) {
  if (identity.remote_id == server_id && identity.source == RemoteIdSource::Server) return false;
  utils::logging::info(log_target, "now using the Remote ID assigned by the server",
                       {{"old", remote_id::format(identity.remote_id)}, {"new", remote_id::format(server_id)}});
  identity.remote_id = server_id;
  identity.source = RemoteIdSource::Server;
  OVINDRA_TRY(utils::json::save_json_file(file, to_json(identity)));
  return true;
}

}  // namespace ovindra::device::identity
