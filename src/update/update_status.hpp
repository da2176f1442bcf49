#pragma once
// What the last successful update check found, as the pages receive it.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace ovindra::update {

struct UpdateStatus {
  std::string current;
  std::optional<std::string> latest;
  std::optional<std::string> minimum;
  std::optional<std::string> url;
  std::map<std::string, std::string> notes;  // by language code: only "en", "ru" and "uz"
  bool available = false;
  bool required = false;
  std::optional<std::int64_t> checked_at_ms;

  bool operator==(const UpdateStatus&) const = default;
};

// The status before any check has succeeded.
inline UpdateStatus first_status(std::string current_version) {
  UpdateStatus status;
  status.current = std::move(current_version);
  return status;
}

nlohmann::ordered_json to_json(const UpdateStatus& status);

}  // namespace ovindra::update
