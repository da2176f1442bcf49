#include "app/profile.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "utils/text/utf8.hpp"

namespace ovindra::app::profile {

Result<std::string> validate_name(std::string_view name) {
  const bool allowed = !name.empty() && name.size() <= 32 && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string_view::npos;
  if (allowed) return std::string(name);
  return unexpected(base::AppError::validation(
      std::nullopt, std::string(variable) + " must be 1-32 characters of a-z, 0-9 or '-', got " +
                        nlohmann::json(std::string(name)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

Result<std::optional<std::string>> from_value(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::optional<std::string>();
  if (!utils::text::is_valid_utf8(*value)) return unexpected(base::AppError::validation(std::nullopt, std::string(variable) + " must be valid Unicode"));
  return std::optional<std::string>(OVINDRA_TRY(validate_name(*value)));
}

Result<std::optional<std::string>> from_env() {
  const char* value = std::getenv(std::string(variable).c_str());
  return from_value(value ? std::optional<std::string>(value) : std::nullopt);
}

}  // namespace ovindra::app::profile
