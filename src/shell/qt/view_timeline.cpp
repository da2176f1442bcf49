#include "shell/qt/view_timeline.hpp"

#include <QChildEvent>
#include <QEvent>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QWebEngineView>

#include <chrono>

#include "base/clock.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::shell::qt {

namespace {

namespace logging = utils::logging;
constexpr std::string_view kLog = "ovindra_lib::shell::qt";

void stamp(std::string_view what) {
  if (logging::enabled(logging::Level::Trace, kLog))
    logging::trace(kLog, what, {{"at_us", base::monotonic_us(std::chrono::steady_clock::now())}});
}

// The engine makes the Qt Quick widget that draws the page once the page has a view, and may make
// it again: each one is watched as it arrives.
class ViewWatcher final : public QObject {
 public:
  explicit ViewWatcher(QObject* parent) : QObject(parent) {}

  void watch(QObject* child) {
    auto* widget = qobject_cast<QQuickWidget*>(child);
    if (widget == nullptr || widget->property(kWatched).toBool()) return;
    widget->setProperty(kWatched, true);
    widget->installEventFilter(this);
    QObject::connect(widget->quickWindow(), &QQuickWindow::afterRendering, this, [] { stamp("view scene drawn"); },
                     Qt::DirectConnection);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ChildAdded: watch(static_cast<QChildEvent*>(event)->child()); break;
      case QEvent::Timer: stamp("view timer fired"); break;
      case QEvent::Paint: stamp("view painted"); break;
      default: break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  static constexpr const char* kWatched = "zelvoraViewWatched";
};

}  // namespace

void trace_view_drawing(QWebEngineView& view) {
  auto* watcher = new ViewWatcher(&view);
  view.installEventFilter(watcher);
  for (QObject* child : view.children()) watcher->watch(child);
}

}  // namespace ovindra::shell::qt
