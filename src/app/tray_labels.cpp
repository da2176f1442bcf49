#include "app/tray_labels.hpp"

#include <string>

#include "utils/logging/log.hpp"

namespace ovindra::app::tray {

TrayLabels labels(storage::settings::Language language) {
  using storage::settings::Language;
  switch (language) {
    case Language::Uz: return {"Zelvorani ochish", "Zelvoradan chiqish"};
    case Language::Ru: return {"Открыть Zelvora", "Выйти из Zelvora"};
    case Language::En: return {"Show Zelvora", "Quit Zelvora"};
  }
  return {"Zelvorani ochish", "Zelvoradan chiqish"};
}

void relabel(AppHandle& app, storage::settings::Language language) {
  const auto texts = labels(language);
  if (auto set = app.set_tray_labels(texts.show, texts.quit); !set)
    utils::logging::warn("ovindra_lib::app::tray", "cannot update tray menu text: " + set.error());
}

}  // namespace ovindra::app::tray
