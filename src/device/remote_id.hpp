#pragma once
// The nine-digit number by which other computers know this installation.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace ovindra::device {

class RemoteId {
 public:
  static constexpr std::uint32_t smallest = 100000000;
  static constexpr std::uint32_t largest = 999999999;

  // std::nullopt unless the number has exactly nine digits.
  static constexpr std::optional<RemoteId> from_number(std::uint32_t number) {
    if (number < smallest || number > largest) return std::nullopt;
    return RemoteId(number);
  }

  constexpr std::uint32_t number() const { return number_; }
  // The nine digits, as JSON and logs carry them.
  std::string plain() const { return std::to_string(number_); }

  auto operator<=>(const RemoteId&) const = default;

 private:
  constexpr explicit RemoteId(std::uint32_t number) : number_(number) {}
  std::uint32_t number_;
};

// A JSON string of the nine digits, for nlohmann's conversions (`Json{{"remoteId", id}}`).
template <class BasicJson>
void to_json(BasicJson& json, const RemoteId& id) {
  json = id.plain();
}

namespace remote_id {

// Spaces, hyphens and no-break spaces may separate the digits; nothing else may stand between them.
Result<RemoteId> parse(std::string_view text);
// Uniform over all nine-digit IDs, from the program's random generator.
RemoteId generate();
// "123 456 789": how a person sees the ID.
std::string format(RemoteId id);
// "RemoteId(123 456 789)".
std::string debug(RemoteId id);

// Accepts only a JSON string, which then goes through `parse`; the text says why it is not an ID.
template <class BasicJson>
Expected<RemoteId, std::string> from_json(const BasicJson& value) {
  if (!value.is_string()) return unexpected(std::string("expected a string"));
  auto id = parse(value.template get_ref<const typename BasicJson::string_t&>());
  if (!id) return unexpected(id.error().detail());
  return *id;
}

}  // namespace remote_id
}  // namespace ovindra::device
