#include "commands/tray_labels.hpp"

#include <string>

#include "device/remote_id.hpp"
#include "state/app_state.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::commands::tray {

TrayLabels labels(storage::settings::Language language) {
  using storage::settings::Language;
  switch (language) {
    case Language::Uz: return {"Zelvorani ochish", "Zelvoradan chiqish"};
    case Language::Ru: return {"Открыть Zelvora", "Выйти из Zelvora"};
    case Language::En: return {"Show Zelvora", "Quit Zelvora"};
  }
  return {"Zelvorani ochish", "Zelvoradan chiqish"};
}

void relabel(base::AppHandle& app, storage::settings::Language language) {
  const auto texts = labels(language);
  if (auto set = app.set_tray_labels(texts.show, texts.quit); !set)
    utils::logging::warn("ovindra_lib::app::tray", "cannot update tray menu text: " + set.error());
}

storage::settings::Language current_language(base::AppHandle& app) {
  const auto state = app.state().get<state::AppState>();
  if (!state) return storage::settings::Language::Uz;
  auto settings = base::read(state->settings);
  return settings ? (*settings)->language : storage::settings::Language::Uz;
}

std::string tooltip_text(base::AppHandle& app) {
  const auto state = app.state().get<state::AppState>();
  if (!state) return "Zelvora";
  const auto id = base::read_ignoring_poison(state->identity)->remote_id;
  return "Zelvora \u2014 ID " + device::remote_id::format(id);
}

void update_tooltip(base::AppHandle& app) {
  if (auto set = app.set_tray_tooltip(tooltip_text(app)); !set)
    utils::logging::warn("ovindra_lib::app::tray", "cannot update the tray tooltip: " + set.error());
}

}  // namespace ovindra::commands::tray
