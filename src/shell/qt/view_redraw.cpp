#include "shell/qt/view_redraw.hpp"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QPointer>
#include <QQuickWidget>
#include <QTimerEvent>
#include <QWidget>

#include "shell/qt/view_widget.hpp"

namespace ovindra::shell::qt {

namespace {

// The widget's wait for further changes: a precise timer of this interval, which its timer event
// ends by drawing. A widget whose wait looks different keeps it.
constexpr int kWidgetWaitMs = 5;

void end_wait(QQuickWidget& widget, const QAbstractEventDispatcher& dispatcher) {
  for (const auto& timer : dispatcher.registeredTimers(&widget)) {
    if (timer.interval != kWidgetWaitMs || timer.timerType != Qt::PreciseTimer) continue;
    QTimerEvent due(timer.timerId);
    QCoreApplication::sendEvent(&widget, &due);
    return;
  }
}

}  // namespace

void redraw_view_promptly(QWidget& view) {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(view.thread());
  if (dispatcher == nullptr) return;
  with_view_widgets(view, [dispatcher](QQuickWidget& widget) {
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &widget,
                     [dispatcher, widget = QPointer<QQuickWidget>(&widget)] {
                       if (widget) end_wait(*widget, *dispatcher);
                     });
  });
}

}  // namespace ovindra::shell::qt
