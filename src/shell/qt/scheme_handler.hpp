#pragma once
// Serves the embedded user interface at zelvora://localhost.

#include <QWebEngineUrlSchemeHandler>

#include "app/ui_assets.hpp"

namespace ovindra::shell::qt {

inline constexpr const char* kScheme = "zelvora";
inline constexpr const char* kHost = "localhost";

// Must run before the QApplication exists.
void register_app_scheme();

class UiSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  UiSchemeHandler(const app::UiAssets& assets, QObject* parent) : QWebEngineUrlSchemeHandler(parent), assets_(assets) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const app::UiAssets& assets_;
};

bool is_app_origin(const QUrl& url);

}  // namespace ovindra::shell::qt
