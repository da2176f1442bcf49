#include "shell/qt/desktop_shell.hpp"

#include <QApplication>
#include <QFile>
#include <QQuickWindow>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <unistd.h>

#include <vector>

#include "shell/qt/engine_switches.hpp"
#include "shell/qt/scheme_handler.hpp"
#include "shell/qt/view_rendering.hpp"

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

// Run in the main frame at every load, before the page's own scripts.
QWebEngineScript document_start_script(const QString& name, const QString& source) {
  QWebEngineScript script;
  script.setName(name);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(source);
  return script;
}

QWebEngineScript page_bridge_script() {
  return document_start_script(QStringLiteral("zelvora-page-bridge"),
                               read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QStringLiteral("\n") +
                                   read_resource(QStringLiteral(":/zelvora/page_bridge.js")));
}

struct Drawing {
  bool on_processor;
  std::string text;  // for the log
};

// Where OpenGL is a rasteriser on the processor (no graphics processor: a virtual machine, a
// remote X session, Xvfb), drawing the views through it took two cores and showed about a
// third of a 1080p60 stream, 150-240 ms late; Qt Quick's software scene graph, with which the
// engine also composites in software, shows nearly every picture about 50 ms late on one core.
// With a graphics processor OpenGL stays. A scene graph named in QT_QUICK_BACKEND is left as chosen.
Drawing choose_view_drawing() {
  if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) {
    const QString backend = qEnvironmentVariable("QT_QUICK_BACKEND");
    return {backend == QStringLiteral("software"),
            "web views drawn with the scene graph that QT_QUICK_BACKEND names: " + backend.toStdString()};
  }
  const ViewRendering rendering = probe_view_rendering();
  if (rendering.drawing == ViewDrawing::GraphicsProcessor) return {false, "web views drawn by the graphics processor: " + rendering.reason};
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return {true, "web views drawn on the processor: " + rendering.reason};
}

}  // namespace

std::string configure_engine_switches(RemoteDebugging remote_debugging) {
  const Drawing drawing = choose_view_drawing();
  std::vector<std::string> ours = {
      "--disable-features=CalculateNativeWinOcclusion --disable-renderer-backgrounding "
      "--disable-background-timer-throttling --disable-backgrounding-occluded-windows"};
  // The engine's compositor otherwise draws a new video frame only at its next 60 Hz tick: 0 to
  // 17 ms later, by the phase between the stream and that clock. Unthrottled, it draws as soon as
  // the view has taken the frame before, and the view's own pace keeps an animation cheap. Only
  // measured where the views are drawn on the processor: with a graphics processor the tick stays.
  if (drawing.on_processor) ours.emplace_back("--disable-frame-rate-limit");
  if (::geteuid() == 0) ours.emplace_back("--no-sandbox");
  // The user's switches stay, less remote debugging, which is off too unless a test build asks:
  // it would let another local program drive the pages and so every command.
  const std::string switches = merge_engine_switches(qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").toStdString(), ours);
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(switches));
  if (remote_debugging == RemoteDebugging::Off) qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
  return drawing.text;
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
  const QWebEngineScript* script = startup_script(options.startup_script);
  auto* window = new WebWindow(std::move(options), *profile_, script, handler_, std::move(on_close));
  windows_[label] = window;
  return *window;
}

// The engine numbers each script from one counter as it is made, and a page process tells its
// scripts apart by that number modulo 256: a script made anew for each window took, in the 256th,
// the place of the page bridge. So each start-up script is made once and shared.
const QWebEngineScript* DesktopShell::startup_script(const QString& source) {
  if (source.isEmpty()) return nullptr;
  auto [found, made] = startup_scripts_.try_emplace(source);
  if (made) found->second = document_start_script(QStringLiteral("zelvora-window-start"), source);
  return &found->second;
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
