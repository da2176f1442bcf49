#pragma once
// The reading rules that every rendezvous record shares, on top of the stored records' field
// reader: null counts as absent for optional members, lists must be arrays of readable elements.
// Failure texts name the member and the rule, never a value.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/json/json_fields.hpp"

namespace ovindra::server::messages {

using Json = nlohmann::ordered_json;
template <class T>
using Read = Expected<T, std::string>;

using utils::json::JsonFields;

inline constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// An optional unsigned member: missing or null is absent.
Read<std::optional<std::uint64_t>> optional_unsigned(const JsonFields& fields, std::string_view name,
                                                     std::uint64_t max = kMaxU64);

// An optional text member: missing or null is absent.
inline Read<std::optional<std::string>> optional_string(const JsonFields& fields, std::string_view name) {
  return fields.string(name, JsonFields::Null::absent);
}

// `where` of a nested member, for the failure texts: "initiator", "ice_servers[2]".
std::string nested_where(std::string_view where, std::string_view name);

// A list member read element by element with `read` (Read<T>(const Json&, std::string where));
// missing: std::nullopt.
template <class T, class ReadElement>
Read<std::optional<std::vector<T>>> list(const JsonFields& fields, std::string_view where, std::string_view name,
                                         ReadElement&& read) {
  const Json* member = fields.find(name);
  if (member == nullptr) return std::optional<std::vector<T>>();
  if (!member->is_array()) return unexpected(fields.problem(name, "expected an array"));
  std::vector<T> items;
  items.reserve(member->size());
  for (std::size_t i = 0; i < member->size(); ++i) {
    auto item = read((*member)[i], nested_where(where, std::string(name) + "[" + std::to_string(i) + "]"));
    if (!item) return unexpected(std::move(item).error());
    items.push_back(std::move(item).value());
  }
  return std::optional<std::vector<T>>(std::move(items));
}

// Turns the optional value of a member with a default into the value.
template <class T>
Read<T> or_default(Read<std::optional<T>> member, T fallback) {
  if (!member) return unexpected(std::move(member).error());
  return member->has_value() ? std::move(**member) : std::move(fallback);
}

}  // namespace ovindra::server::messages
