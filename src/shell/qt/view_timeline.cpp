#include "shell/qt/view_timeline.hpp"

#include <QEvent>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QWidget>

#include <chrono>

#include "base/clock.hpp"
#include "shell/qt/view_widget.hpp"
#include "utils/logging/log.hpp"

namespace ovindra::shell::qt {

namespace {

namespace logging = utils::logging;
constexpr std::string_view kLog = "ovindra_lib::shell::qt";

void stamp(std::string_view what) {
  if (logging::enabled(logging::Level::Trace, kLog))
    logging::trace(kLog, what, {{"at_us", base::monotonic_us(std::chrono::steady_clock::now())}});
}

class DrawingStamps final : public QObject {
 public:
  explicit DrawingStamps(QQuickWidget& widget) : QObject(&widget) {
    widget.installEventFilter(this);
    QObject::connect(widget.quickWindow(), &QQuickWindow::afterRendering, this, [] { stamp("view scene drawn"); },
                     Qt::DirectConnection);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Timer) stamp("view timer fired");
    else if (event->type() == QEvent::Paint) stamp("view painted");
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

void trace_view_drawing(QWidget& view) {
  with_view_widgets(view, [](QQuickWidget& widget) { new DrawingStamps(widget); });
}

}  // namespace ovindra::shell::qt
