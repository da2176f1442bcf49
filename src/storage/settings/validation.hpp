#pragma once
// Whether a settings record may be stored and used.

#include "storage/settings/settings.hpp"

namespace ovindra::storage::settings {

// The record with `computerName` trimmed and `serverUrl` normalised, or the first rule it breaks.
Result<Settings> validate(Settings settings);

}  // namespace ovindra::storage::settings
