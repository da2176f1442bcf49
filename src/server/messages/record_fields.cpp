#include "server/messages/record_fields.hpp"

namespace ovindra::server::messages {

Read<std::optional<std::uint64_t>> optional_unsigned(const JsonFields& fields, std::string_view name,
                                                     std::uint64_t max) {
  const Json* member = fields.find(name);
  if (member == nullptr || member->is_null()) return std::optional<std::uint64_t>();
  return fields.unsigned_integer(name, max);
}

std::string nested_where(std::string_view where, std::string_view name) {
  if (where.empty()) return std::string(name);
  return std::string(where) + "." + std::string(name);
}

}  // namespace ovindra::server::messages
