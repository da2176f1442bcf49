#pragma once
// The windows of the program and what native code asks of them: events to every window,
// showing the main window, full screen, quitting. Safe to call from any thread.

#include <QObject>
#include <QString>
#include <QWebEngineScript>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/ui_assets.hpp"
#include "shell/qt/bridge.hpp"
#include "shell/qt/web_window.hpp"

class QWebEngineProfile;

namespace ovindra::shell::qt {

class UiSchemeHandler;

class DesktopShell : public QObject {
  Q_OBJECT

 public:
  DesktopShell(const app::UiAssets& assets, CallHandler handler);
  ~DesktopShell() override;

  // GUI thread only.
  WebWindow& open_window(WindowOptions options, std::function<bool(WebWindow&)> on_close);
  WebWindow* window(const std::string& label) const;
  // Without a close event: nobody asked to close it.
  void destroy_window(const std::string& label);

  // Any thread.
  void emit_event(std::string_view event, const nlohmann::ordered_json& payload);
  void show_window(const std::string& label);
  void quit(int exit_code);

 private:
  const QWebEngineScript* startup_script(const QString& source);

  QWebEngineProfile* profile_;
  UiSchemeHandler* scheme_handler_;
  CallHandler handler_;
  std::map<std::string, QPointer<WebWindow>> windows_;
  std::map<QString, QWebEngineScript> startup_scripts_;
};

// Whether the engine may open the remote-debugging port that QTWEBENGINE_REMOTE_DEBUGGING names:
// only the program's test build, whose end-to-end runs drive the pages through it.
enum class RemoteDebugging { Off, FromEnvironment };

// The switches of the engine: the pages keep their timer and rendering rates while hidden,
// the sandbox is turned off only where the engine cannot run with it (as root), the views are
// drawn where the display draws fastest, and where that is the processor the engine's compositor
// draws a frame as soon as the view has taken the one before. Call once the QApplication exists (the choice asks
// the display) and before the first window. Returns a line for the log saying how views are drawn.
std::string configure_engine_switches(RemoteDebugging remote_debugging = RemoteDebugging::Off);

}  // namespace ovindra::shell::qt
