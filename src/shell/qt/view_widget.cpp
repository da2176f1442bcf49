#include "shell/qt/view_widget.hpp"

#include <QChildEvent>
#include <QQuickWidget>
#include <QWidget>

#include <set>

namespace ovindra::shell::qt {

namespace {

class WidgetWatcher final : public QObject {
 public:
  WidgetWatcher(QWidget& view, std::function<void(QQuickWidget&)> use) : QObject(&view), use_(std::move(use)) {
    view.installEventFilter(this);
    for (QObject* child : view.children()) offer(child);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A child made with the view as its parent is not yet a Qt Quick widget when it is added;
    // it is by the time it is polished.
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished)
      offer(static_cast<QChildEvent*>(event)->child());
    return QObject::eventFilter(watched, event);
  }

 private:
  void offer(QObject* child) {
    auto* widget = qobject_cast<QQuickWidget*>(child);
    if (widget == nullptr || !seen_.insert(widget).second) return;
    QObject::connect(widget, &QObject::destroyed, this, [this, widget] { seen_.erase(widget); });
    use_(*widget);
  }

  std::function<void(QQuickWidget&)> use_;
  std::set<QObject*> seen_;
};

}  // namespace

void with_view_widgets(QWidget& view, std::function<void(QQuickWidget&)> use) {
  new WidgetWatcher(view, std::move(use));
}

}  // namespace ovindra::shell::qt
