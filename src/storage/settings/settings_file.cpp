#include "storage/settings/settings_file.hpp"

#include "storage/settings/validation.hpp"

namespace ovindra::storage::settings {

Result<LoadedSettings> load(const std::filesystem::path& file) {
  auto outcome = OVINDRA_TRY(utils::json::load_json_file<Settings>(file, from_json));
  LoadedSettings loaded;
  if (auto* corrupt = std::get_if<utils::json::Corrupt>(&outcome)) {
    loaded.warnings.push_back("settings file was corrupted (" + corrupt->error + "); moved to " +
                              corrupt->moved_to.string());
  } else if (auto* read = std::get_if<utils::json::Loaded<Settings>>(&outcome)) {
    auto valid = validate(std::move(read->value));
    if (valid) {
      loaded.settings = std::move(*valid);
    } else {
      loaded.warnings.push_back("stored settings are invalid (" + valid.error().text() + "); using defaults");
    }
  }
  return loaded;
}

Result<void> save(const std::filesystem::path& file, const Settings& settings) {
  return utils::json::save_json_file(file, to_json(settings));
}

}  // namespace ovindra::storage::settings
