#include "shell/qt/view_redraw.hpp"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QScreen>
#include <QTimerEvent>
#include <QWidget>

#include <chrono>

#include "shell/qt/view_widget.hpp"

namespace ovindra::shell::qt {

namespace {

// The widget's wait for further changes: a precise repeating timer of this interval, which its
// timer event stops by drawing. A widget whose wait looks different keeps it as it is.
constexpr int kWidgetWaitMs = 5;

class PromptRedraw final : public QObject {
 public:
  PromptRedraw(QQuickWidget& widget, QAbstractEventDispatcher& dispatcher)
      : QObject(&widget), widget_(widget), dispatcher_(dispatcher) {
    since_draw_.start();
    widget.installEventFilter(this);
    QObject::connect(widget.quickWindow(), &QQuickWindow::afterRendering, this, [this] { since_draw_.restart(); },
                     Qt::DirectConnection);
    QObject::connect(&dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { draw_if_due(); });
  }

 protected:
  // A tick of the wait that comes too soon after the last drawing is passed over; the timer
  // repeats until a later one draws.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Timer && !due() && wait_timer() == static_cast<QTimerEvent*>(event)->timerId())
      return true;
    return QObject::eventFilter(watched, event);
  }

 private:
  std::chrono::nanoseconds pace() const {
    const QScreen* screen = widget_.screen();
    const double hertz = screen != nullptr && screen->refreshRate() >= 1 ? screen->refreshRate() : 60.0;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(0.5e9 / hertz));
  }

  bool due() const { return std::chrono::nanoseconds(since_draw_.nsecsElapsed()) >= pace(); }

  // The wait's timer while the widget waits to draw, else 0.
  int wait_timer() const {
    for (const auto& timer : dispatcher_.registeredTimers(&widget_))
      if (timer.interval == kWidgetWaitMs && timer.timerType == Qt::PreciseTimer) return timer.timerId;
    return 0;
  }

  void draw_if_due() {
    if (!due()) return;
    if (const int timer = wait_timer(); timer != 0) {
      QTimerEvent tick(timer);
      QCoreApplication::sendEvent(&widget_, &tick);
    }
  }

  QQuickWidget& widget_;
  QAbstractEventDispatcher& dispatcher_;
  QElapsedTimer since_draw_;
};

}  // namespace

void redraw_view_promptly(QWidget& view) {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(view.thread());
  if (dispatcher == nullptr) return;
  with_view_widgets(view, [dispatcher](QQuickWidget& widget) { new PromptRedraw(widget, *dispatcher); });
}

}  // namespace ovindra::shell::qt
