#pragma once
// The texts of the tray: its menu's two entries in the user's language, and its tooltip.

#include <string_view>

#include "base/app_handle.hpp"
#include "storage/settings/settings.hpp"

namespace ovindra::commands::tray {

struct TrayLabels {
  std::string_view show;
  std::string_view quit;
};

TrayLabels labels(storage::settings::Language language);

// Sets both labels in the new language; a failure is only logged.
void relabel(base::AppHandle& app, storage::settings::Language language);

// The settings' language; uz while there are no settings to read.
storage::settings::Language current_language(base::AppHandle& app);

// "Zelvora — ID 123 456 789", or "Zelvora" before the state exists.
std::string tooltip_text(base::AppHandle& app);

// After the Remote ID changed; a failure is only logged.
void update_tooltip(base::AppHandle& app);

}  // namespace ovindra::commands::tray
