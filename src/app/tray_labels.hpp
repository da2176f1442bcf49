#pragma once
// The texts of the tray: its menu's two entries in the user's language, and its tooltip.

#include <string_view>

#include "app/app_handle.hpp"
#include "storage/settings/settings.hpp"

namespace ovindra::app::tray {

struct TrayLabels {
  std::string_view show;
  std::string_view quit;
};

TrayLabels labels(storage::settings::Language language);

// Sets both labels in the new language; a failure is only logged.
void relabel(AppHandle& app, storage::settings::Language language);

// The settings' language; uz while there are no settings to read.
storage::settings::Language current_language(AppHandle& app);

// "Zelvora — ID 123 456 789", or "Zelvora" before the state exists.
std::string tooltip_text(AppHandle& app);

// After the Remote ID changed; a failure is only logged.
void update_tooltip(AppHandle& app);

}  // namespace ovindra::app::tray
