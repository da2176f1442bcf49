#pragma once
// The texts of the tray menu's two entries in the user's language.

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

}  // namespace ovindra::app::tray
