#include "server/messages/envelope.hpp"

#include <boost/uuid/uuid.hpp>

#include "utils/json/strict_reader.hpp"
#include "utils/random_uuid.hpp"
#include "utils/uuid_text.hpp"

namespace ovindra::server::messages {

namespace {

// The envelope itself is the first level, so 127 levels of nesting are read and 128 are not.
constexpr std::size_t kMaxDepth = 127;
constexpr std::size_t kFirstRoom = 128;

// Writes `value` compactly; text that is no UTF-8 cannot be written.
Read<std::string> compact(const Json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return unexpected(std::string("a text is not valid UTF-8"));
  }
}

Read<std::optional<std::string>> optional_id(const JsonFields& fields, std::string_view name) {
  return fields.string(name, JsonFields::Null::absent);
}

}  // namespace

Read<Encoded> Outgoing::encode(std::string_view type, const std::optional<std::string>& session_id,
                               const Json& payload) {
  if (!payload.is_object()) return unexpected(std::string("the payload is not an object"));
  Encoded encoded{utils::uuid_text(utils::random_uuid()), {}};
  std::string& text = encoded.text;
  text.reserve(kFirstRoom);
  text += "{\"protocol_version\":" + std::to_string(kProtocolVersion) + ",\"type\":";
  text += OVINDRA_TRY(compact(Json(type)));
  text += ",\"request_id\":\"" + encoded.request_id + "\"";
  if (session_id) text += ",\"session_id\":" + OVINDRA_TRY(compact(Json(*session_id)));
  text += ",\"payload\":" + OVINDRA_TRY(compact(payload));
  text += "}";
  return encoded;
}

Read<Incoming> Incoming::parse(std::string_view text) {
  auto document = utils::json::read_strict(
      text, {.max_depth = kMaxDepth, .duplicates = utils::json::Duplicates::refused_in_outermost_object});
  if (!document) return unexpected(std::move(document).error().message);
  auto fields = OVINDRA_TRY(JsonFields::of(*document, "envelope"));
  Incoming incoming;
  incoming.type = OVINDRA_TRY(utils::json::required(fields.string("type"), fields, "type"));
  incoming.request_id = OVINDRA_TRY(optional_id(fields, "request_id"));
  incoming.session_id = OVINDRA_TRY(optional_id(fields, "session_id"));
  if (const Json* payload = fields.find("payload")) incoming.payload = *payload;
  return incoming;
}

Json payload::device_register(const std::string& device_name, const std::string& os_version,
                              const std::string& client_version) {
  return Json{{"device_name", device_name}, {"os_version", os_version}, {"client_version", client_version}};
}

}  // namespace ovindra::server::messages
