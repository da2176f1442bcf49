#pragma once
// Typed access to the members of a stored record. Texts name the member and the rule it breaks,
// never the member's value.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "utils/json/json_store.hpp"

namespace ovindra::utils::json {

class JsonFields {
 public:
  // `where` names the object in error texts ("" for a file's top level, "entries[3]" for an element).
  static Decoded<JsonFields> of(const Json& value, std::string where = {});

  enum class Null { refused, absent };  // `absent`: a null member reads as if it were left out

  // Each gives std::nullopt for an absent member and fails on a value of the wrong type.
  Decoded<std::optional<bool>> boolean(std::string_view name) const;
  Decoded<std::optional<std::string>> string(std::string_view name, Null null = Null::refused) const;
  Decoded<std::optional<std::uint64_t>> unsigned_integer(std::string_view name, std::uint64_t max) const;
  Decoded<std::optional<std::int64_t>> signed_integer(std::string_view name) const;
  // The position of the member's text in `texts` (matched exactly, case-sensitively).
  template <std::size_t N>
  Decoded<std::optional<std::size_t>> one_of(std::string_view name, const std::array<std::string_view, N>& texts) const {
    auto text = string(name);
    if (!text) return unexpected(std::move(text).error());
    if (!*text) return std::optional<std::size_t>();
    for (std::size_t i = 0; i < N; ++i)
      if (**text == texts[i]) return std::optional<std::size_t>(i);
    return unexpected(problem(name, "unknown value"));
  }
  // The member read by `parse` (Expected<T, std::string>(const Json&)), whose error text is put
  // after the member's name.
  template <class Parse>
  auto parsed(std::string_view name, Parse&& parse) const
      -> Decoded<std::optional<typename std::invoke_result_t<Parse, const Json&>::value_type>> {
    using Value = typename std::invoke_result_t<Parse, const Json&>::value_type;
    const Json* member = find(name);
    if (member == nullptr) return std::optional<Value>();
    auto value = parse(*member);
    if (!value) return unexpected(problem(name, value.error()));
    return std::optional<Value>(std::move(value).value());
  }
  // The member's JSON value, or nullptr when absent.
  const Json* find(std::string_view name) const;

  std::string problem(std::string_view name, std::string_view rule) const;

 private:
  JsonFields(const Json& object, std::string where) : object_(&object), where_(std::move(where)) {}

  const Json* object_;
  std::string where_;
};

template <class T>
Decoded<T> required(Decoded<std::optional<T>> member, const JsonFields& fields, std::string_view name) {
  if (!member) return unexpected(std::move(member).error());
  if (!*member) return unexpected(fields.problem(name, "missing"));
  return std::move(**member);
}

}  // namespace ovindra::utils::json
