#pragma once
// The notification-area icon: the Remote ID in its tooltip, "show" and "quit" in its menu,
// and the main window on a left click.

#include <QObject>
#include <QSystemTrayIcon>

#include <functional>

class QAction;
class QMenu;

namespace ovindra::shell::qt {

class Tray : public QObject {
  Q_OBJECT

 public:
  struct Labels {
    QString show;
    QString quit;
  };

  Tray(const QIcon& icon, const Labels& labels, const QString& tooltip, std::function<void()> on_show,
       std::function<void()> on_quit);
  ~Tray() override;

  // False on a desktop without a notification area: the main window must then not stay hidden.
  static bool available() { return QSystemTrayIcon::isSystemTrayAvailable(); }
  void relabel(const Labels& labels);
  void set_tooltip(const QString& tooltip) { icon_.setToolTip(tooltip); }
  QString tooltip() const { return icon_.toolTip(); }
  QMenu& menu() { return *menu_; }

 private:
  QSystemTrayIcon icon_;
  QMenu* menu_;
  QAction* show_;
  QAction* quit_;
};

}  // namespace ovindra::shell::qt
