#include "session/web_records.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

namespace ovindra::session {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<const char*, 3> kConnectionTypes = {"direct", "relay", "unknown"};
constexpr std::array<const char*, 3> kFailReasons = {"noDirectPath", "connectionLost", "setup"};

std::string wrong_type(const char* key, const char* wanted, const Json& value) {
  return std::string("invalid type for `") + key + "`: expected " + wanted + ", found " + value.type_name();
}

std::string missing(const char* key) { return std::string("missing field `") + key + "`"; }

const Json* member(const Json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

Expected<std::string, std::string> required_text(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value) return unexpected(missing(key));
  if (!value->is_string()) return unexpected(wrong_type(key, "a string", *value));
  return value->get<std::string>();
}

// Missing and null both mean absent.
Expected<std::optional<std::string>, std::string> optional_text(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return unexpected(wrong_type(key, "a string or null", *value));
  return std::optional<std::string>(value->get<std::string>());
}

Expected<std::optional<std::uint32_t>, std::string> optional_index(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value || value->is_null()) return std::optional<std::uint32_t>();
  if (!value->is_number_unsigned() || value->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return unexpected(wrong_type(key, "an unsigned 32-bit integer or null", *value));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(value->get<std::uint64_t>()));
}

// The position of `text` in `names`; an unknown text fails with the names that are known.
template <std::size_t N>
Expected<std::size_t, std::string> variant_index(const std::array<const char*, N>& names, const char* key,
                                                 const std::string& text) {
  std::string known;
  for (std::size_t i = 0; i < N; ++i) {
    if (text == names[i]) return i;
    known += std::string(i == 0 ? "" : ", ") + "`" + names[i] + "`";
  }
  return unexpected(std::string("unknown variant for `") + key + "`, expected one of " + known);
}

}  // namespace

const char* connection_type_text(ConnectionType type) { return kConnectionTypes[static_cast<std::size_t>(type)]; }

const char* fail_reason_text(ViewerFailReason reason) { return kFailReasons[static_cast<std::size_t>(reason)]; }

Expected<signaling::WebCandidate, std::string> read_web_candidate(const Json& value) {
  if (!value.is_object()) return unexpected(std::string("invalid type: expected an object, found ") + value.type_name());
  signaling::WebCandidate candidate;
  candidate.candidate = OVINDRA_TRY(required_text(value, "candidate"));
  candidate.sdp_mid = OVINDRA_TRY(optional_text(value, "sdpMid"));
  candidate.sdp_m_line_index = OVINDRA_TRY(optional_index(value, "sdpMLineIndex"));
  candidate.username_fragment = OVINDRA_TRY(optional_text(value, "usernameFragment"));
  return candidate;
}

Expected<ViewerReport, std::string> read_viewer_report(const Json& value) {
  if (!value.is_object()) return unexpected(std::string("invalid type: expected an object, found ") + value.type_name());
  const auto state = OVINDRA_TRY(required_text(value, "state"));
  if (state == "connected") {
    ViewerConnected connected;
    if (auto type = OVINDRA_TRY(optional_text(value, "connectionType")))
      connected.connection_type =
          static_cast<ConnectionType>(OVINDRA_TRY(variant_index(kConnectionTypes, "connectionType", *type)));
    return ViewerReport(connected);
  }
  if (state == "failed") {
    ViewerFailed failed;
    const auto reason = OVINDRA_TRY(required_text(value, "reason"));
    failed.reason = static_cast<ViewerFailReason>(OVINDRA_TRY(variant_index(kFailReasons, "reason", reason)));
    failed.message = OVINDRA_TRY(required_text(value, "message"));
    return ViewerReport(failed);
  }
  return unexpected(std::string("unknown variant for `state`, expected `connected` or `failed`"));
}

}  // namespace ovindra::session
