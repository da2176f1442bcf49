#include "shell/qt/desktop_shell.hpp"

#include <QApplication>
#include <QFile>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <unistd.h>

#include "shell/qt/scheme_handler.hpp"

namespace ovindra::shell::qt {

namespace {

template <class Work>
void on_gui_thread(Work work) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

QString read_resource(const QString& name) {
  QFile file(name);
  file.open(QIODevice::ReadOnly);
  return QString::fromUtf8(file.readAll());
}

QWebEngineScript page_bridge_script() {
  QWebEngineScript script;
  script.setName(QStringLiteral("zelvora-page-bridge"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QStringLiteral("\n") +
                       read_resource(QStringLiteral(":/zelvora/page_bridge.js")));
  return script;
}

}  // namespace

void configure_engine_switches(RemoteDebugging remote_debugging) {
  QByteArray switches =
      "--disable-features=CalculateNativeWinOcclusion --disable-renderer-backgrounding "
      "--disable-background-timer-throttling --disable-backgrounding-occluded-windows";
  if (::geteuid() == 0) switches += " --no-sandbox";
  // Replaced, not extended, and remote debugging off: either would let another local program
  // drive the pages and so every command.
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", switches);
  if (remote_debugging == RemoteDebugging::Off) qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
}

DesktopShell::DesktopShell(const app::UiAssets& assets, CallHandler handler) : handler_(std::move(handler)) {
  profile_ = new QWebEngineProfile(this);  // off the record: the pages keep nothing on disk
  scheme_handler_ = new UiSchemeHandler(assets, this);
  profile_->installUrlSchemeHandler(kScheme, scheme_handler_);
  profile_->scripts()->insert(page_bridge_script());
}

DesktopShell::~DesktopShell() {
  for (auto& [label, window] : windows_) delete window.data();
}

WebWindow& DesktopShell::open_window(WindowOptions options, std::function<bool(WebWindow&)> on_close) {
  const std::string label = options.label;
  if (auto existing = windows_.find(label); existing != windows_.end() && existing->second) delete existing->second.data();
  auto* window = new WebWindow(std::move(options), *profile_, handler_, std::move(on_close));
  windows_[label] = window;
  return *window;
}

void DesktopShell::destroy_window(const std::string& label) {
  if (auto found = windows_.find(label); found != windows_.end()) {
    delete found->second.data();
    windows_.erase(found);
  }
}

WebWindow* DesktopShell::window(const std::string& label) const {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.data();
}

void DesktopShell::emit_event(std::string_view event, const nlohmann::ordered_json& payload) {
  QPointer<DesktopShell> self = this;
  on_gui_thread([self, event = QString::fromUtf8(event.data(), static_cast<qsizetype>(event.size())),
                 payload = QString::fromStdString(
                     payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))] {
    if (!self) return;
    for (auto& [label, window] : self->windows_)
      if (window) window->bridge().emit_event(event, payload);
  });
}

void DesktopShell::show_window(const std::string& label) {
  QPointer<DesktopShell> self = this;
  on_gui_thread([self, label] {
    if (!self) return;
    if (WebWindow* window = self->window(label)) window->show_and_focus();
  });
}

void DesktopShell::quit(int exit_code) {
  on_gui_thread([exit_code] { QCoreApplication::exit(exit_code); });
}

}  // namespace ovindra::shell::qt
