#include "signaling/signal_message.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>

#include "utils/json/strict_reader.hpp"

namespace ovindra::signaling {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 11> kKindNames = {
    "hello", "accept", "reject", "offer", "answer", "bye", "iceServers", "candidate", "candidatesDone", "connected",
    "ended"};
constexpr std::size_t kKindsWithJsonForm = 6;
constexpr std::array<std::string_view, 6> kVariantNames = {"Hello", "Accept", "Reject", "Offer", "Answer", "Bye"};
constexpr std::array<std::string_view, 11> kEnumVariantNames = {
    "Hello", "Accept", "Reject", "Offer", "Answer", "Bye", "IceServers", "Candidate", "CandidatesDone", "Connected",
    "Ended"};
constexpr std::array<std::string_view, 7> kRejectTexts = {"declined",     "timeout",    "busy",    "wrongId",
                                                          "incompatible", "badRequest", "disabled"};
constexpr std::array<std::string_view, 2> kByeTexts = {"ended", "error"};
// The only member names an error may quote: they are ours, not the peer's.
constexpr std::array<std::string_view, 8> kFieldNames = {"type",     "protocol",   "remoteId", "name",
                                                         "targetId", "appVersion", "reason",   "sdp"};
constexpr std::string_view kWholeMessage = "internally tagged enum SignalMessage";
constexpr unsigned kMaxDepth = 128;

template <std::size_t N>
std::string quoted_list(const std::array<std::string_view, N>& texts, std::size_t count = N) {
  std::string list;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) list += ", ";
    list += '`';
    list += texts[i];
    list += '`';
  }
  return list;
}

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& texts) {
  for (auto known : texts) {
    if (known == text) return true;
  }
  return false;
}

std::string type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + type_name(value) + ", expected " + std::string(expected);
}

std::string struct_variant(std::size_t kind) {
  return "struct variant SignalMessage::" + std::string(kVariantNames[kind]);
}

std::string position_text(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The whole value is read before the kind decides, so checks of its members stop at its end.
std::size_t end_of_value(std::string_view text) {
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return end == std::string_view::npos ? 0 : end;
}

// The reader reports a duplicate at the closing quote of its name; name it only if it is ours.
std::string duplicate_text(std::string_view text, std::size_t offset) {
  if (offset < text.size() && text[offset] == '"') {
    const std::size_t open = text.rfind('"', offset == 0 ? 0 : offset - 1);
    if (open != std::string_view::npos && open < offset) {
      const std::string_view name = text.substr(open + 1, offset - open - 1);
      if (is_one_of(name, kFieldNames)) return "duplicate field `" + std::string(name) + "`";
    }
  }
  return "duplicate field";
}

// The members of one kind, by name in the object form or by place in the array form.
class Members {
 public:
  static Members of_object(const Json& object) { return Members(&object, 0); }
  static Members of_array(const Json& array) { return Members(&array, 1); }

  // nullptr when the member is missing.
  const Json* get(std::size_t index, std::string_view name) const {
    if (value_->is_array()) {
      const std::size_t at = first_ + index;
      return at < value_->size() ? &(*value_)[at] : nullptr;
    }
    auto found = value_->find(name);
    return found == value_->end() ? nullptr : &*found;
  }

 private:
  Members(const Json* value, std::size_t first) : value_(value), first_(first) {}
  const Json* value_;
  std::size_t first_;
};

template <class T>
using Read = Expected<T, std::string>;

Read<const Json*> required(const Members& members, std::size_t index, std::string_view name) {
  const Json* value = members.get(index, name);
  if (value == nullptr) return unexpected("missing field `" + std::string(name) + "`");
  return value;
}

Read<std::string> read_text(const Members& members, std::size_t index, std::string_view name) {
  const Json* value = OVINDRA_TRY(required(members, index, name));
  if (!value->is_string()) return unexpected(invalid_type(*value, "a string"));
  return value->get<std::string>();
}

Read<device::RemoteId> read_id_value(const Json& value) {
  if (!value.is_string()) return unexpected(invalid_type(value, "a string"));
  auto id = device::remote_id::parse(value.get_ref<const std::string&>());
  if (!id) return unexpected(id.error().detail());
  return *id;
}

Read<device::RemoteId> read_id(const Members& members, std::size_t index, std::string_view name) {
  const Json* value = OVINDRA_TRY(required(members, index, name));
  return read_id_value(*value);
}

Read<std::optional<device::RemoteId>> read_optional_id(const Members& members, std::size_t index,
                                                       std::string_view name) {
  const Json* value = members.get(index, name);
  if (value == nullptr || value->is_null()) return std::optional<device::RemoteId>();
  return std::optional<device::RemoteId>(OVINDRA_TRY(read_id_value(*value)));
}

Read<std::uint32_t> read_protocol(const Members& members) {
  const Json* value = OVINDRA_TRY(required(members, 0, "protocol"));
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint32_t>::max()) {
      return unexpected(std::string("invalid value: integer out of range, expected u32"));
    }
    return static_cast<std::uint32_t>(number);
  }
  if (value->is_number_integer()) return unexpected(std::string("invalid value: negative integer, expected u32"));
  return unexpected(invalid_type(*value, "u32"));
}

template <class Reason, std::size_t N>
Read<Reason> read_reason(const Members& members, const std::array<std::string_view, N>& texts) {
  const Json* value = OVINDRA_TRY(required(members, 0, "reason"));
  if (!value->is_string()) return unexpected(invalid_type(*value, "a string"));
  const auto& text = value->get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<Reason>(i);
  }
  return unexpected("unknown variant, expected one of " + quoted_list(texts));
}

constexpr std::array<std::size_t, 6> kMemberCounts = {5, 2, 1, 1, 1, 1};

// Each member is read into a local first: a refusal then leaves from a plain statement, and
// whatever was read before it is destroyed.
Read<SignalMessage> read_kind(std::size_t kind, const Members& members) {
  switch (kind) {
    case 0: {
      auto protocol = OVINDRA_TRY(read_protocol(members));
      auto remote_id = OVINDRA_TRY(read_id(members, 1, "remoteId"));
      auto name = OVINDRA_TRY(read_text(members, 2, "name"));
      auto target_id = OVINDRA_TRY(read_optional_id(members, 3, "targetId"));
      auto app_version = OVINDRA_TRY(read_text(members, 4, "appVersion"));
      return SignalMessage(Hello{.protocol = protocol,
                                 .remote_id = remote_id,
                                 .name = std::move(name),
                                 .target_id = target_id,
                                 .app_version = std::move(app_version)});
    }
    case 1: {
      auto remote_id = OVINDRA_TRY(read_id(members, 0, "remoteId"));
      auto name = OVINDRA_TRY(read_text(members, 1, "name"));
      return SignalMessage(Accept{.remote_id = remote_id, .name = std::move(name)});
    }
    case 2: {
      auto reason = OVINDRA_TRY(read_reason<RejectReason>(members, kRejectTexts));
      return SignalMessage(Reject{reason});
    }
    case 3: {
      auto sdp = OVINDRA_TRY(read_text(members, 0, "sdp"));
      return SignalMessage(Offer{std::move(sdp)});
    }
    case 4: {
      auto sdp = OVINDRA_TRY(read_text(members, 0, "sdp"));
      return SignalMessage(Answer{std::move(sdp)});
    }
    default: {
      auto reason = OVINDRA_TRY(read_reason<ByeReason>(members, kByeTexts));
      return SignalMessage(Bye{reason});
    }
  }
}

Read<std::size_t> read_kind_name(const Json& tag) {
  if (!tag.is_string()) return unexpected(invalid_type(tag, "variant identifier"));
  const auto& name = tag.get_ref<const std::string&>();
  for (std::size_t i = 0; i < kKindsWithJsonForm; ++i) {
    if (kKindNames[i] == name) return i;
  }
  const std::string expected = ", expected one of " + quoted_list(kKindNames, kKindsWithJsonForm);
  if (is_one_of(name, kKindNames)) return unexpected("unknown variant `" + name + "`" + expected);
  return unexpected("unknown variant" + expected);
}

Read<SignalMessage> read_message(const Json& value) {
  if (value.is_object()) {
    auto tag = value.find("type");
    if (tag == value.end()) return unexpected(std::string("missing field `type`"));
    const std::size_t kind = OVINDRA_TRY(read_kind_name(*tag));
    return read_kind(kind, Members::of_object(value));
  }
  if (value.is_array()) {
    if (value.empty()) return unexpected("invalid length 0, expected " + std::string(kWholeMessage));
    const std::size_t kind = OVINDRA_TRY(read_kind_name(value.front()));
    if (value.size() - 1 != kMemberCounts[kind]) {
      return unexpected("invalid length " + std::to_string(value.size() - 1) + ", expected " + struct_variant(kind) +
                        " with " + std::to_string(kMemberCounts[kind]) + " elements");
    }
    return read_kind(kind, Members::of_array(value));
  }
  return unexpected(invalid_type(value, kWholeMessage));
}

std::string dump(const Json& value) {
  // Names and SDP come from other programs; a stray invalid byte must not stop the message.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string_view reason_text(RejectReason reason) { return kRejectTexts[static_cast<std::size_t>(reason)]; }
std::string_view reason_text(ByeReason reason) { return kByeTexts[static_cast<std::size_t>(reason)]; }

std::string_view SignalMessage::kind_name() const { return kKindNames[body.index()]; }

Expected<std::string, std::string> SignalMessage::to_json() const {
  const std::string type(kind_name());
  return std::visit(
      [&](const auto& kind) -> Expected<std::string, std::string> {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Hello>) {
          Json json = {{"type", type},
                       {"protocol", kind.protocol},
                       {"remoteId", kind.remote_id.plain()},
                       {"name", kind.name},
                       {"targetId", kind.target_id ? Json(kind.target_id->plain()) : Json(nullptr)},
                       {"appVersion", kind.app_version}};
          return dump(json);
        } else if constexpr (std::is_same_v<Kind, Accept>) {
          return dump(Json{{"type", type}, {"remoteId", kind.remote_id.plain()}, {"name", kind.name}});
        } else if constexpr (std::is_same_v<Kind, Reject> || std::is_same_v<Kind, Bye>) {
          return dump(Json{{"type", type}, {"reason", reason_text(kind.reason)}});
        } else if constexpr (std::is_same_v<Kind, Offer> || std::is_same_v<Kind, Answer>) {
          return dump(Json{{"type", type}, {"sdp", kind.sdp}});
        } else {
          return unexpected("the enum variant SignalMessage::" + std::string(kEnumVariantNames[body.index()]) +
                            " cannot be serialized");
        }
      },
      body);
}

Expected<SignalMessage, std::string> SignalMessage::from_json(std::string_view bytes) {
  auto value = utils::json::read_strict(bytes, {.max_depth = kMaxDepth});
  if (!value) {
    const auto& error = value.error();
    if (error.message.starts_with("duplicate member")) {
      return unexpected(duplicate_text(bytes, error.offset) + position_text(bytes, error.offset));
    }
    return unexpected(error.message);
  }
  auto message = read_message(*value);
  if (!message) return unexpected(std::move(message).error() + position_text(bytes, end_of_value(bytes)));
  return message;
}

}  // namespace ovindra::signaling
