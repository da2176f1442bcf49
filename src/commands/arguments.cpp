/*
 * Looks up one key in the call's payload, checks the JSON type and returns either a C++ value or
 * the failure text for the page. The typed readers go through member(), directly when the value is
 * optional and through required() when it must be there. Nothing is converted between types, so
 * the text "true" is not a boolean.
 */
#include "commands/arguments.hpp"

#include "utils/uuid_text.hpp"

namespace ovindra::commands {

namespace {

// The number 5 where text is wanted gives "invalid type: expected a string, found number".
std::string expected_text(std::string_view wanted, const nlohmann::ordered_json& value) {
  return "invalid type: expected " + std::string(wanted) + ", found " + value.type_name();
}

}  // namespace

ArgumentError Arguments::invalid(std::string_view key, std::string_view reason) const {
  return ArgumentError{"invalid args `" + std::string(key) + "` for command `" + request_.name + "`: " +
                       std::string(reason)};
}

// The pointer leads into the request's payload and is good only while that request lives. A raw
// byte payload is an error even for optional keys, whereas a missing key is a null pointer.
Expected<const nlohmann::ordered_json*, ArgumentError> Arguments::member(std::string_view key) const {
  const auto* object = std::get_if<nlohmann::ordered_json>(&request_.payload);
  if (!object)
    return unexpected(invalid(key, "command " + request_.name + " expected a value for key " + std::string(key) +
                                       " but the IPC call used a bytes payload"));
  if (!object->is_object()) return nullptr;
  auto found = object->find(key);
  return found == object->end() ? nullptr : &*found;
}

// Presence is all that is tested: a member holding JSON null passes here and is then refused by
// the caller's type check.
Expected<const nlohmann::ordered_json*, ArgumentError> Arguments::required(std::string_view key) const {
  const auto* value = OVINDRA_TRY(member(key));
  if (!value)
    return unexpected(invalid(key, "command " + request_.name + " missing required key " + std::string(key)));
  return value;
}

Expected<std::string, ArgumentError> Arguments::text(std::string_view key) const {
  const auto* value = OVINDRA_TRY(required(key));
  if (!value->is_string()) return unexpected(invalid(key, expected_text("a string", *value)));
  return value->get<std::string>();
}

Expected<std::optional<std::string>, ArgumentError> Arguments::optional_text(std::string_view key) const {
  const auto* value = OVINDRA_TRY(member(key));
  // Missing and null mean the same to the caller; a value of another type still fails.
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return unexpected(invalid(key, expected_text("a string or null", *value)));
  return std::optional<std::string>(value->get<std::string>());
}

Expected<bool, ArgumentError> Arguments::boolean(std::string_view key) const {
  const auto* value = OVINDRA_TRY(required(key));
  if (!value->is_boolean()) return unexpected(invalid(key, expected_text("a boolean", *value)));
  return value->get<bool>();
}

Expected<std::optional<bool>, ArgumentError> Arguments::optional_boolean(std::string_view key) const {
  const auto* value = OVINDRA_TRY(member(key));
  if (!value || value->is_null()) return std::optional<bool>();
  if (!value->is_boolean()) return unexpected(invalid(key, expected_text("a boolean or null", *value)));
  return std::optional<bool>(value->get<bool>());
}

Expected<boost::uuids::uuid, ArgumentError> Arguments::session_id(std::string_view key) const {
  const auto* value = OVINDRA_TRY(required(key));
  if (!value->is_string()) return unexpected(invalid(key, expected_text("a UUID string", *value)));
  auto id = utils::parse_uuid(value->get_ref<const std::string&>());
  if (!id) return unexpected(invalid(key, "UUID parsing failed: " + id.error()));
  return *id;
}

Expected<std::shared_ptr<ovindra::base::PageChannel>, ArgumentError> Arguments::channel(std::string_view key) const {
  const auto* value = OVINDRA_TRY(required(key));
  // A request may carry no resolver, and calling an empty std::function would throw, hence the
  // test first. Both cases end in the same failure text.
  auto channel = request_.channel ? request_.channel(*value) : nullptr;
  if (!channel) return unexpected(invalid(key, "expected a channel created by the page for this call"));
  return channel;
}

}  // namespace ovindra::commands
