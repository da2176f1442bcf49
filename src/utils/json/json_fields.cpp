#include "utils/json/json_fields.hpp"

#include <limits>

namespace ovindra::utils::json {

Decoded<JsonFields> JsonFields::of(const Json& value, std::string where) {
  if (!value.is_object()) return unexpected((where.empty() ? std::string("document") : where) + ": expected an object");
  return JsonFields(value, std::move(where));
}

std::string JsonFields::problem(std::string_view name, std::string_view rule) const {
  std::string text = where_.empty() ? std::string() : where_ + ".";
  text.append(name).append(": ").append(rule);
  return text;
}

const Json* JsonFields::find(std::string_view name) const {
  auto found = object_->find(name);
  return found == object_->end() ? nullptr : &*found;
}

Decoded<std::optional<bool>> JsonFields::boolean(std::string_view name) const {
  const Json* member = find(name);
  if (member == nullptr) return std::optional<bool>();
  if (!member->is_boolean()) return unexpected(problem(name, "expected a boolean"));
  return std::optional<bool>(member->get<bool>());
}

Decoded<std::optional<std::string>> JsonFields::string(std::string_view name, Null null) const {
  const Json* member = find(name);
  if (member == nullptr || (null == Null::absent && member->is_null())) return std::optional<std::string>();
  if (!member->is_string()) return unexpected(problem(name, "expected a string"));
  return std::optional<std::string>(member->get<std::string>());
}

Decoded<std::optional<std::uint64_t>> JsonFields::unsigned_integer(std::string_view name, std::uint64_t max) const {
  const Json* member = find(name);
  if (member == nullptr) return std::optional<std::uint64_t>();
  // The reader keeps negative integers as signed and fractions as floating point.
  if (!member->is_number_unsigned() || member->get<std::uint64_t>() > max)
    return unexpected(problem(name, "expected an integer from 0 to " + std::to_string(max)));
  return std::optional<std::uint64_t>(member->get<std::uint64_t>());
}

Decoded<std::optional<std::int64_t>> JsonFields::signed_integer(std::string_view name) const {
  const Json* member = find(name);
  if (member == nullptr) return std::optional<std::int64_t>();
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const bool fits = member->is_number_integer() && (!member->is_number_unsigned() || member->get<std::uint64_t>() <= max);
  if (!fits) return unexpected(problem(name, "expected a signed 64-bit integer"));
  return std::optional<std::int64_t>(member->get<std::int64_t>());
}

}  // namespace ovindra::utils::json
