#pragma once
// The optional profile from OVINDRA_PROFILE, which gives each profile its own folders and instance.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace ovindra::app::profile {

inline constexpr std::string_view variable = "OVINDRA_PROFILE";

// 1 to 32 characters of a-z, 0-9 and '-'.
Result<std::string> validate_name(std::string_view name);

// `value` is the variable's bytes, none when unset; unset and empty both mean no profile.
Result<std::optional<std::string>> from_value(const std::optional<std::string>& value);

Result<std::optional<std::string>> from_env();

}  // namespace ovindra::app::profile
