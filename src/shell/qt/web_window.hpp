#pragma once
// A top-level window holding one web view of the application's pages.

#include <QWebEnginePage>
#include <QWidget>

#include <functional>
#include <string>

#include "shell/qt/bridge.hpp"

class QWebEngineProfile;
class QWebEngineScript;
class QWebEngineView;
class QWebChannel;

namespace ovindra::shell::qt {

// Keeps the page on the application origin: links elsewhere, dropped files and pop-ups
// never navigate.
class AppPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                const QString& source) override;
};

struct WindowOptions {
  std::string label;         // "main", "approval"
  QString title;
  QSize size;
  QSize minimum_size;
  QString page;              // "index.html", "index.html#/approval"
  QString startup_script;    // run at every load before the page's own scripts; none when empty
  bool stays_on_top = false;
  bool deleted_on_close = false;  // else a closed window only hides
};

class WebWindow : public QWidget {
  Q_OBJECT

 public:
  // `startup_script` is the script of `options.startup_script`, none when that is empty.
  // `on_close` answers whether the close is prevented (the window then stays open).
  WebWindow(WindowOptions options, QWebEngineProfile& profile, const QWebEngineScript* startup_script,
            CallHandler handler, std::function<bool(WebWindow&)> on_close);

  const std::string& label() const { return options_.label; }
  QUrl page_url() const;
  Bridge& bridge() { return *bridge_; }
  void show_and_focus();
  void set_fullscreen(bool on);
  void load(const QString& page);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  WindowOptions options_;
  QWebEngineView* view_;
  AppPage* page_;
  QWebChannel* channel_;
  Bridge* bridge_;
  std::function<bool(WebWindow&)> on_close_;
};

}  // namespace ovindra::shell::qt
