#include "update/update_status.hpp"

namespace ovindra::update {

namespace {
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json to_json(const UpdateStatus& status) {
  nlohmann::ordered_json notes = nlohmann::ordered_json::object();
  for (const auto& [code, text] : status.notes) notes[code] = text;
  return {{"current", status.current},
          {"latest", or_null(status.latest)},
          {"minimum", or_null(status.minimum)},
          {"url", or_null(status.url)},
          {"notes", std::move(notes)},
          {"available", status.available},
          {"required", status.required},
          {"checkedAtMs", or_null(status.checked_at_ms)}};
}

}  // namespace ovindra::update
